#pragma once
// Absolute URLs of the special schemes (http, https, ws, wss) parsed and normalised the way the
// WHATWG URL Standard does: dot segments (also written "%2e"), the percent-encode sets, lower-cased
// hosts, IPv4 number forms and default ports dropped. Left out: IDNA (a non-ASCII host fails),
// IPv6 compression (a bracketed host is only checked and lower-cased) and relative references.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::opds_tunnel {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::string host;
    std::optional<std::uint16_t> port;  // none for the scheme's default
    std::string path;                   // begins with "/"
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;

    std::uint16_t effective_port() const;
    // The host as a resolver takes it: an IPv6 literal without its brackets.
    std::string bare_host() const;
    std::string href() const;
    // Path and query: what an HTTP request line asks for.
    std::string target() const;
};

std::optional<Url> parse_url(std::string_view input);

// Same scheme, host and port (a missing port is the scheme's default).
bool same_origin(const Url& a, const Url& b);

}  // namespace kavrel::opds_tunnel
