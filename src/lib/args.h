#pragma once
// Reads a command's arguments from the call's JSON object, key by key, with the bridge's messages:
//   invalid args `{key}` for command `{command}`: {detail}
// Read arguments in the order of the command's parameter list; the first failure is the answer.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel {

// What a call carries: a JSON value (normally an object) or a raw byte payload.
struct Payload {
    Json json = Json::object();
    bool is_bytes = false;
    std::vector<std::uint8_t> bytes;
    // Keys that appeared more than once in one object of the call's text, as JSON pointers
    // ("/plan/0/n"); the value kept under such a key is its last one.
    std::vector<std::string> repeated_keys = {};

    static Payload of_json(Json j) { return Payload{std::move(j), false, {}}; }
    static Payload of_bytes(std::vector<std::uint8_t> b) { return Payload{Json(), true, std::move(b)}; }
};

// Parses a call's JSON text, noting repeated keys; none when the text is not JSON.
std::optional<Payload> parse_call_body(std::string_view text);

namespace args_detail {

const char* json_type_name(const Json& v);

template <class T>
struct Convert {
    // Records and other types with a from_json: the JSON reader's own message on mismatch.
    static Result<T> from(const Json& v) {
        try {
            return v.get<T>();
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }
};

template <>
struct Convert<Json> {
    static Result<Json> from(const Json& v) { return v; }
};

template <>
struct Convert<bool> {
    static Result<bool> from(const Json& v) {
        if (!v.is_boolean()) return fail(fmt::format("invalid type: {}, expected a boolean", json_type_name(v)));
        return v.get<bool>();
    }
};

template <>
struct Convert<std::string> {
    static Result<std::string> from(const Json& v) {
        if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", json_type_name(v)));
        return v.get<std::string>();
    }
};

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Convert<T> {
    static Result<T> from(const Json& v) {
        constexpr const char* what = std::is_unsigned_v<T> ? "an unsigned integer" : "an integer";
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > std::uint64_t(std::numeric_limits<T>::max()))
                return fail(fmt::format("invalid value: integer `{}`, expected {} of at most {} bits", u, what,
                                        sizeof(T) * 8));
            return T(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                return fail(fmt::format("invalid value: integer `{}`, expected {} of {} bits", i, what, sizeof(T) * 8));
            } else {
                if (i < std::int64_t(std::numeric_limits<T>::min()) || i > std::int64_t(std::numeric_limits<T>::max()))
                    return fail(fmt::format("invalid value: integer `{}`, expected {} of {} bits", i, what,
                                            sizeof(T) * 8));
                return T(i);
            }
        }
        if (v.is_number_float())
            return fail(fmt::format("invalid type: floating point `{}`, expected {}", v.get<double>(), what));
        return fail(fmt::format("invalid type: {}, expected {}", json_type_name(v), what));
    }
};

template <class T>
    requires std::is_floating_point_v<T>
struct Convert<T> {
    static Result<T> from(const Json& v) {
        if (!v.is_number()) return fail(fmt::format("invalid type: {}, expected a number", json_type_name(v)));
        return v.get<T>();
    }
};

template <class T>
struct Convert<std::vector<T>> {
    static Result<std::vector<T>> from(const Json& v) {
        if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", json_type_name(v)));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto r = Convert<T>::from(item);
            if (!r) return fail(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
};

template <class T>
struct Convert<std::optional<T>> {
    static Result<std::optional<T>> from(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Convert<T>::from(v);
        if (!r) return fail(r.error());
        return std::optional<T>(std::move(*r));
    }
};

}  // namespace args_detail

class Args {
public:
    Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

    // A required argument: absent or null is an error.
    template <class T>
    Result<T> get(std::string_view key) const {
        auto v = TRY(lookup(key));
        if (!v) return fail(error(key, fmt::format("command {} missing required key {}", command_, key)));
        if (v->is_null()) return fail(error(key, fmt::format("invalid type: null, expected {}", expected_name<T>())));
        auto r = args_detail::Convert<T>::from(*v);
        if (!r) return fail(error(key, r.error()));
        return std::move(*r);
    }

    // An optional argument: absent and null both read as absent.
    template <class T>
    Result<std::optional<T>> opt(std::string_view key) const {
        auto v = TRY(lookup(key));
        if (!v || v->is_null()) return std::optional<T>{};
        auto r = args_detail::Convert<T>::from(*v);
        if (!r) return fail(error(key, r.error()));
        return std::optional<T>(std::move(*r));
    }

    // An optional argument with a default when absent or null.
    template <class T>
    Result<T> get_or(std::string_view key, T fallback) const {
        auto v = TRY(opt<T>(key));
        return v ? std::move(*v) : std::move(fallback);
    }

    bool has_bytes() const { return payload_.is_bytes; }
    const std::vector<std::uint8_t>& bytes() const { return payload_.bytes; }
    const Json& json() const { return payload_.json; }
    // Whether the key at this JSON pointer ("/plan/0/n") was repeated in its object.
    bool repeated(std::string_view pointer) const;
    std::string_view command() const { return command_; }

private:
    template <class T>
    static const char* expected_name() {
        if constexpr (std::is_same_v<T, std::string>) return "a string";
        else if constexpr (std::is_same_v<T, bool>) return "a boolean";
        else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) return "an unsigned integer";
        else if constexpr (std::is_integral_v<T>) return "an integer";
        else if constexpr (std::is_floating_point_v<T>) return "a number";
        else return "a value";
    }

    // The JSON value under `key`, nullptr when absent.
    Result<const Json*> lookup(std::string_view key) const;
    std::string error(std::string_view key, std::string_view detail) const;

    std::string command_;
    const Payload& payload_;
};

}  // namespace kavrel
