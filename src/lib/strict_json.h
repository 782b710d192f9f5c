#pragma once
// A JSON reader for documents from outside that must be read exactly: a key repeated within one
// object, nesting deeper than 128 levels or anything but blanks after the value is an error
// (the general reader silently keeps the last key and has no depth bound). Plus the reading of
// records that may be written as objects or as arrays of their fields in order.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel {

inline constexpr std::size_t STRICT_JSON_MAX_DEPTH = 128;

Result<Json> parse_strict_json(std::string_view text);

// The fields of one record. Every getter fails with a short text naming the field; a field
// holding JSON of another type than asked is an error, never converted.
class RecordFields {
public:
    // An object (unknown keys ignored) or an array of at most as many values as there are names.
    static Result<RecordFields> of(const Json& value, std::initializer_list<std::string_view> names);
    static Result<RecordFields> of(const Json& value, std::span<const std::string_view> names);

    // nullptr when absent.
    const Json* find(std::string_view name) const;

    Result<std::string> text(std::string_view name) const;
    // Absent gives `fallback`.
    Result<std::string> text_or(std::string_view name, std::string fallback) const;
    // Absent and null give none.
    Result<std::optional<std::string>> nullable_text(std::string_view name) const;
    // A non-negative integer; absent gives `fallback`.
    Result<std::uint64_t> u64_or(std::string_view name, std::uint64_t fallback) const;
    // Absent and null give none; otherwise a non-negative integer.
    Result<std::optional<std::uint64_t>> nullable_u64(std::string_view name) const;
    // Any number (integers read as floating point); absent gives `fallback`.
    Result<double> number_or(std::string_view name, double fallback) const;
    // A field that must be present (of any type).
    Result<const Json*> required(std::string_view name) const;

private:
    std::vector<std::pair<std::string_view, const Json*>> fields_;
};

// "field `{name}`: expected an array".
std::string list_field_error(std::string_view name);

// Item readers for list_of: the item as it stands, never converted.
Result<std::string> string_item(const Json& v);
Result<std::uint64_t> u64_item(const Json& v);
Result<double> number_item(const Json& v);
Result<std::pair<std::string, std::string>> string_pair_item(const Json& v);

// The array field `name` read item by item; absent gives an empty list.
template <class Read>
auto list_of(const RecordFields& f, std::string_view name, Read read)
    -> Result<std::vector<typename std::invoke_result_t<Read, const Json&>::value_type>> {
    std::vector<typename std::invoke_result_t<Read, const Json&>::value_type> out;
    const Json* v = f.find(name);
    if (!v) return out;
    if (!v->is_array()) return fail(list_field_error(name));
    out.reserve(v->size());
    for (const Json& item : *v) out.push_back(TRY(read(item)));
    return out;
}

// The same, but absent and null give none.
template <class Read>
auto nullable_list_of(const RecordFields& f, std::string_view name, Read read)
    -> Result<std::optional<std::vector<typename std::invoke_result_t<Read, const Json&>::value_type>>> {
    using List = std::vector<typename std::invoke_result_t<Read, const Json&>::value_type>;
    const Json* v = f.find(name);
    if (!v || v->is_null()) return std::optional<List>{};
    return std::optional<List>(TRY(list_of(f, name, read)));
}

}  // namespace kavrel
