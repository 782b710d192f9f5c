#pragma once
// Decimal text to double and back, independent of the process locale.
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::library {

// The whole text as a decimal floating-point number: optional sign, digits with an optional dot,
// optional exponent; also "inf", "infinity" and "nan" in any letter case. Too large gives infinity.
std::optional<double> parse_float_text(std::string_view text);

// Whole numbers without a fraction part (as a saturated 64-bit integer), others in the shortest
// plain decimal notation that reads back as the same double.
std::string format_plain_number(double v);

}  // namespace kavrel::library
