/*
 * Turns the text of a Range header into inclusive byte positions within a file of known length.
 * parse_byte_range cuts the first range out of the list, splits it at its first dash and reads the
 * sides with number. A range that ends past the file is clamped, while one that starts past it is
 * refused.
 */
#include "music/byte_range.h"

#include <charconv>

namespace kavrel::music {

namespace {
std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Unsigned decimal with an optional leading "+"; nothing else, and no overflow.
std::optional<std::uint64_t> number(std::string_view s) {
    // from_chars takes no plus sign, so one is removed here; a second one fails.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}
}  // namespace

std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t length) {
    std::string_view v = trim(header);
    constexpr std::string_view UNIT = "bytes=";
    if (!v.starts_with(UNIT)) return std::nullopt;
    v.remove_prefix(UNIT.size());
    std::string_view first_range = trim(v.substr(0, v.find(',')));
    auto dash = first_range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = trim(first_range.substr(0, dash)), b = trim(first_range.substr(dash + 1));
    // Keeps an empty file from wrapping below zero; the last check refuses its ranges anyway.
    const std::uint64_t last = length == 0 ? 0 : length - 1;

    ByteRange r;
    if (!a.empty()) {
        auto start = number(a);
        if (!start) return std::nullopt;
        r.start = *start;
        r.end = last;
        if (!b.empty()) {
            auto end = number(b);
            if (!end) return std::nullopt;
            r.end = std::min(*end, last);
        }
    } else {
        // A suffix range: the last n bytes.
        auto n = number(b);
        if (!n) return std::nullopt;
        // With a length of 1000, "-200" gives 800 to 999 and "-5000" the whole file; "-0" gives a
        // start of 1000, which is refused below.
        r.start = *n >= length ? 0 : length - *n;
        r.end = last;
    }
    if (r.start >= length || r.start > r.end) return std::nullopt;
    return r;
}

}  // namespace kavrel::music
