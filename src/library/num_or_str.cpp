// Volume plans may give numbers as JSON numbers or as strings.
#include <limits>

#include "library/float_text.h"
#include "library/names.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

// Also the answer of de_u32 for a JSON number that is negative, too large or held as floating
// point; text that fails to parse gets its own message instead.
constexpr const char* NOT_NUM_OR_STR = "data did not match any variant of untagged enum NumOrStr";

Result<std::uint32_t> parse_u32_text(std::string_view s) {
    if (s.empty()) return fail("cannot parse integer from empty string");
    // One leading plus is dropped, so "+7" reads as 7, while "+" alone, "++7" and "-7" fail as
    // invalid digits.
    if (s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return fail("invalid digit found in string");
    std::uint64_t v = 0;
    // Digits are taken left to right, so an overflow before a bad digit reports the overflow.
    for (char c : s) {
        if (!is_ascii_digit(c)) return fail("invalid digit found in string");
        v = v * 10 + std::uint64_t(c - '0');
        // Tested after each digit, so v is at most 4294967295 before the next multiplication and
        // the 64-bit value cannot wrap, however long the text is.
        if (v > std::numeric_limits<std::uint32_t>::max()) return fail("number too large to fit in target type");
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// Numbers fall through to the last line when out of range, so 4294967296 and -1 fail there. Text
// is trimmed before it is parsed.
Result<std::uint32_t> de_u32(const Json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    } else if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= 0 && v <= std::int64_t(std::numeric_limits<std::uint32_t>::max())) return static_cast<std::uint32_t>(v);
    } else if (value.is_string()) {
        return parse_u32_text(trim_unicode_ws(value.get_ref<const std::string&>()));
    }
    return fail(NOT_NUM_OR_STR);
}

// The items keep their order and the first bad one fails the whole array; an empty array gives an
// empty vector.
Result<std::vector<double>> de_f64_vec(const Json& value) {
    if (!value.is_array()) return fail("invalid type: expected a sequence");
    std::vector<double> out;
    out.reserve(value.size());
    for (const Json& item : value) {
        if (item.is_number()) {
            out.push_back(item.get<double>());
        } else if (item.is_string()) {
            std::string_view s = trim_unicode_ws(item.get_ref<const std::string&>());
            if (s.empty()) return fail("cannot parse float from empty string");
            auto v = parse_float_text(s);
            if (!v) return fail("invalid float literal");
            out.push_back(*v);
        } else {
            return fail(NOT_NUM_OR_STR);
        }
    }
    return out;
}

}  // namespace kavrel::library
