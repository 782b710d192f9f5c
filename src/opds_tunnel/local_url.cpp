// Which relayed paths may reach the local server, and the token in the relay's address.
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "opds_tunnel/opds_tunnel.h"

namespace kavrel::opds_tunnel {

namespace {

// White space, control characters, "@" and "\" could change what the joined text means
// (user info, a host, a different path) before the URL parser normalises it.
bool path_chars_ok(std::string_view path) {
    std::int32_t i = 0;
    const auto n = std::int32_t(path.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(path.data(), i, n, c);
        if (c < 0) return false;
        if (u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR || c == '@' || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::string urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) out += char(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string connection_url(const AgentCfg& cfg) { return fmt::format("{}?token={}", cfg.relay_url, urlencode(cfg.token)); }

std::optional<Url> local_url(std::string_view base, std::string_view path) {
    if (path.size() < 5 || !path.starts_with("/opds")) return std::nullopt;
    if (!path_chars_ok(path)) return std::nullopt;
    const auto base_url = parse_url(base);
    if (!base_url) return std::nullopt;
    auto joined = parse_url(std::string(base) + std::string(path));
    if (!joined || !same_origin(*base_url, *joined)) return std::nullopt;
    if (!joined->username.empty() || !joined->password.empty()) return std::nullopt;
    // Dot segments ("/opds/../x", "/opds/%2e%2e/x") must not lead out of the catalogue.
    if (!joined->path.starts_with("/opds")) return std::nullopt;
    return joined;
}

}  // namespace kavrel::opds_tunnel
