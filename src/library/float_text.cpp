/*
 * Converts between text and double without regard to the process locale. Parsing strips the sign,
 * handles the special words and checks the syntax before strtod_l computes the value. Formatting
 * sends whole numbers through a 64-bit integer and other finite ones through to_chars.
 */
#include "library/float_text.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/text.h"

namespace kavrel::library {

namespace {

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

bool valid_decimal_syntax(std::string_view s) {
    size_t i = 0;
    size_t mantissa_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++mantissa_digits;
    }
    // Digits on both sides of the dot share one count, so "5." and ".5" pass while "." and "e5"
    // fail.
    if (mantissa_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    double v;
    if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity")) {
        v = std::numeric_limits<double>::infinity();
    } else if (ascii_iequals(s, "nan")) {
        v = std::numeric_limits<double>::quiet_NaN();
    } else {
        // strtod_l alone would be too lenient: it skips leading spaces, takes hexadecimal and
        // stops quietly at trailing text, reading "12abc" as 12.
        if (!valid_decimal_syntax(s)) return std::nullopt;
        std::string buf(s);
        // strtod_l rounds correctly and gives infinity on overflow and 0 on underflow.
        v = strtod_l(buf.c_str(), nullptr, c_locale());
    }
    return negative ? -v : v;
}

std::string format_plain_number(double v) {
    if (std::isfinite(v) && std::trunc(v) == v) {
        std::int64_t n;
        // As a double this limit rounds up to 2^63, which no longer fits. Casting an out-of-range
        // double is undefined, so both ends are caught before the cast.
        if (v >= 9223372036854775807.0) n = std::numeric_limits<std::int64_t>::max();
        else if (v <= -9223372036854775808.0) n = std::numeric_limits<std::int64_t>::min();
        else n = static_cast<std::int64_t>(v);
        return std::to_string(n);
    }
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Whole values never get here, so the long cases are tiny fractions: 5e-324 takes 326
    // characters.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace kavrel::library
