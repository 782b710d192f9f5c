#include "library/float_text.h"
#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"

namespace kavrel::library {

std::optional<double> parse_num(std::string_view name) {
    size_t start = 0;
    while (start < name.size() && !is_ascii_digit(name[start])) ++start;
    if (start == name.size()) return std::nullopt;
    size_t end = start;
    while (end < name.size() && (is_ascii_digit(name[end]) || name[end] == '.')) ++end;
    while (end > start && name[end - 1] == '.') --end;
    // Only this first run is tried; "1.2.3" is no number at all.
    return parse_float_text(name.substr(start, end - start));
}

double parse_volume_num(std::string_view name, std::uint32_t fallback) {
    if (auto marker = marker_volume_num(name)) return *marker;
    auto n = parse_num(name);
    if (n && *n == 0.0) {
        // "Book 0 (12)": a leading zero is no volume number; the bracketed one is.
        auto open = name.find('(');
        if (open != std::string_view::npos) {
            std::string_view rest = name.substr(open + 1);
            rest = rest.substr(0, rest.find('('));
            rest = rest.substr(0, rest.find(')'));
            if (auto inner = parse_num(rest)) return *inner;
        }
    }
    if (n) return *n;
    return static_cast<double>(fallback);
}

}  // namespace kavrel::library
