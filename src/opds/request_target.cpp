// What the routes read of a request target: its normalised path and the numbers of its query.
#include <algorithm>
#include <charconv>

#include "opds/opds.h"

namespace kavrel::opds {

// One leading plus is dropped, so "+7" gives 7; "", "++7" and "-1" give nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports overflow, so 18446744073709551616, one above the largest value, gives
    // nothing instead of wrapping.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Both "/opds/?page=2" and "/opds" become "/opds", and "/" becomes empty, which is why
// handle_request also matches an empty path.
std::string_view normalised_path(std::string_view target) {
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

std::optional<std::uint64_t> page_number(std::string_view target) {
    const auto q = target.find_first_of("?#");
    if (q == std::string_view::npos) return std::nullopt;
    auto query = target.substr(q + 1);
    query = query.substr(0, query.find_first_of("?#"));
    while (true) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        // The first page= decides, even when its value is bad: "page=x&page=3" gives nothing.
        if (pair.starts_with("page=")) {
            return parse_unsigned(pair.substr(5));
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

// Splits the whole target at ? and &, so the path is merely the first piece. For
// "/opds/remote/page?c=2&p=5" and the name p, the piece "p=5" gives 5.
std::optional<std::uint64_t> query_number(std::string_view target, std::string_view name) {
    std::size_t start = 0;
    while (start <= target.size()) {
        const auto end = std::min(target.find_first_of("?&", start), target.size());
        const auto piece = target.substr(start, end - start);
        if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
            return parse_unsigned(piece.substr(name.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace kavrel::opds
