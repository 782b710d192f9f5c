// What the routes read of a request target: the id and index after a route's prefix, and the
// device named in the query.
#include <charconv>

#include "share/share.h"

namespace kavrel::share {

std::optional<std::pair<std::string, std::uint64_t>> id_and_index(std::string_view rest) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view digits = rest.substr(slash + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t index = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::make_pair(std::string(rest.substr(0, slash)), index);
}

std::string query_param(std::string_view query) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (pair.substr(0, eq) == "device") return std::string(pair.substr(eq + 1));
    }
    return "";
}

}  // namespace kavrel::share
