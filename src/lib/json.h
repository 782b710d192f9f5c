#pragma once
#include <optional>

#include <nlohmann/json.hpp>

// An absent optional value is JSON null, and null reads back as absent.
template <typename T>
struct nlohmann::adl_serializer<std::optional<T>> {
    template <typename BasicJson>
    static void to_json(BasicJson& j, const std::optional<T>& v) {
        if (v) j = *v;
        else j = nullptr;
    }
    template <typename BasicJson>
    static void from_json(const BasicJson& j, std::optional<T>& v) {
        if (j.is_null()) v.reset();
        else v = j.template get<T>();
    }
};

namespace kavrel {
// Objects keep their keys in insertion order, so records cross the bridge with their fields in
// the documented order.
using Json = nlohmann::ordered_json;
}  // namespace kavrel

// to_json/from_json for a record, its fields in the order given (the library's own macro only
// serves the key-sorted json type).
#define KAVREL_JSON_RECORD(Type, ...)                                                         \
    inline void to_json(::kavrel::Json& nlohmann_json_j, const Type& nlohmann_json_t) {         \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                \
    }                                                                                           \
    inline void from_json(const ::kavrel::Json& nlohmann_json_j, Type& nlohmann_json_t) {       \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM, __VA_ARGS__))              \
    }
