#pragma once
// A JSON reader for documents from outside that must be read exactly: a key repeated within one
// object, nesting deeper than 128 levels or anything but blanks after the value is an error
// (the general reader silently keeps the last key and has no depth bound). Plus the reading of
// records that may be written as objects or as arrays of their fields in order.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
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

    // nullptr when absent.
    const Json* find(std::string_view name) const;

    Result<std::string> text(std::string_view name) const;
    // Absent gives `fallback`.
    Result<std::string> text_or(std::string_view name, std::string fallback) const;
    // Absent and null give none.
    Result<std::optional<std::string>> nullable_text(std::string_view name) const;
    // A non-negative integer; absent gives `fallback`.
    Result<std::uint64_t> u64_or(std::string_view name, std::uint64_t fallback) const;
    // A field that must be present (of any type).
    Result<const Json*> required(std::string_view name) const;

private:
    std::vector<std::pair<std::string_view, const Json*>> fields_;
};

}  // namespace kavrel
