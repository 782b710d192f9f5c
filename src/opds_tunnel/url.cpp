/*
 * Turns raw text into a Url whose parts are already checked and encoded, so href() and target()
 * only join them. parse_url cuts the text from left to right, taking scheme, authority, path,
 * query and fragment off the front of one string_view. The host goes through parse_host, which
 * hands names ending in a number to ipv4; user info, path segments, query and fragment go through
 * encode, each kind with its own set. A failed check makes the whole parse return none.
 */
#include "opds_tunnel/url.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/text.h"

namespace kavrel::opds_tunnel {

namespace {

// Doubles as the list of accepted schemes: parse_url refuses a scheme without a port here.
// Matching is exact, so the scheme must be lower-cased first.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

bool c0_control(unsigned char c) { return c < 0x20 || c > 0x7E; }  // the C0 control set also takes non-ASCII

bool in_path_set(unsigned char c) { return c0_control(c) || std::strchr(" \"#<>?`{}", c) != nullptr; }
bool in_query_set(unsigned char c) { return c0_control(c) || std::strchr(" \"#<>'", c) != nullptr; }
bool in_fragment_set(unsigned char c) { return c0_control(c) || std::strchr(" \"<>`", c) != nullptr; }
bool in_userinfo_set(unsigned char c) { return in_path_set(c) || std::strchr("/:;=@[\\]^|", c) != nullptr; }

// A "%" is in none of the sets, so escapes already in the input are not escaped twice: "a%20b c"
// becomes "a%20b%20c". Bytes outside ASCII are written one by one, so UTF-8 "é" gives "%C3%A9".
template <class InSet>
std::string encode(std::string_view s, InSet in_set) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        // strchr finds the terminating NUL too, so NUL is tested as a control first.
        if (c != 0 && !in_set(c)) out += char(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "%" without two hex digits after it is kept, and parse_host then refuses the host
        // because of it. The output is not decoded again: "%2541" gives "%41".
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            unsigned v = 0;
            std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
            out += char(v);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" or "0X" is empty here and counts as zero; a lone "0" is too short for the
    // octal branch.
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, radix);
    // Stopping early means a digit the radix lacks, such as the 8 in "08". On overflow from_chars
    // still moves past all the digits, so such numbers reach the range test below.
    if (end != s.data() + s.size()) return std::nullopt;
    // Too large for 64 bits is too large for an address part, too.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    return v;
}

std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (;;) {
        const auto dot = host.find('.', at);
        parts.push_back(host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    // One trailing dot is allowed, so "1.2.3.4." has four parts. At least one part stays, which
    // ends_in_number needs for back().
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

bool ends_in_number(std::string_view host) {
    const auto last = split_dots(host).back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view host) {
    const auto parts = split_dots(host);
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last part fills the bytes the earlier ones leave. With three parts the limit is 1 << 16,
    // so the 257 in "192.168.257" fits and spreads over two bytes, giving 192.168.1.1. With one
    // part it is 1 << 32, hence the 64-bit shift.
    const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t v = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

std::optional<std::string> parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    if (input.front() == '[') {
        if (input.size() < 3 || input.back() != ']') return std::nullopt;
        const auto inner = input.substr(1, input.size() - 2);
        if (inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return std::nullopt;
        return "[" + ascii_lower(inner) + "]";
    }
    // Decoding comes before the checks, so an escaped "%2F" is refused like a plain slash, and
    // before the number test, so "%3127.0.0.1" is read as 127.0.0.1.
    const auto domain = ascii_lower(percent_decode(input));
    if (domain.empty()) return std::nullopt;
    for (unsigned char c : domain) {
        if (c < 0x20 || c >= 0x7F || std::strchr(" #/:<>?@[\\]^|%", c)) return std::nullopt;
    }
    if (ends_in_number(domain)) return ipv4(domain);
    return domain;
}

}  // namespace

std::uint16_t Url::effective_port() const { return port ? *port : default_port(scheme).value_or(0); }

std::string Url::bare_host() const {
    return host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
}

std::string Url::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += "@";
    }
    out += host;
    if (port) out += fmt::format(":{}", *port);
    out += target();
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::target() const { return query ? path + "?" + *query : path; }

std::optional<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }
    std::string_view s = input;

    Url url;
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(s[0])) return std::nullopt;
    for (char c : s.substr(0, colon)) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    url.scheme = ascii_lower(s.substr(0, colon));
    if (!default_port(url.scheme)) return std::nullopt;
    // The slashes after the colon may be of either kind and of any number, none included:
    // "http:host" also gives the host "host".
    s.remove_prefix(colon + 1);
    while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);

    const auto authority_end = s.find_first_of("/\\?#");
    auto authority = s.substr(0, authority_end);
    s.remove_prefix(authority.size());
    // The last "@" ends the user info and its first ":" splits it: "a@b:c:d@host" has the user
    // name "a%40b" and the password "c%3Ad".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto info = authority.substr(0, at);
        const auto sep = info.find(':');
        url.username = encode(info.substr(0, sep), in_userinfo_set);
        if (sep != std::string_view::npos) url.password = encode(info.substr(sep + 1), in_userinfo_set);
        authority.remove_prefix(at + 1);
    }
    // The port follows the last colon that is not inside an IPv6 literal.
    std::string_view host_text = authority;
    const auto bracket = authority.rfind(']');
    const auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
        host_text = authority.substr(0, port_colon);
        const auto digits = authority.substr(port_colon + 1);
        if (!digits.empty()) {
            std::uint32_t port = 0;
            for (char c : digits) {
                if (!is_ascii_digit(c)) return std::nullopt;
                port = port * 10 + std::uint32_t(c - '0');
                // Testing after each digit keeps the value at 655359 or less, so 32 bits can't
                // overflow however long the input is.
                if (port > 65535) return std::nullopt;
            }
            if (port != default_port(url.scheme)) url.port = std::uint16_t(port);
        }
    }
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = std::move(*host);

    const auto path_end = s.find_first_of("?#");
    auto path = s.substr(0, path_end);
    s.remove_prefix(path.size());
    if (!path.empty()) path.remove_prefix(1);  // the slash that starts the path
    std::vector<std::string> segments;
    for (;;) {
        const auto sep = path.find_first_of("/\\");
        const auto raw_segment = path.substr(0, sep);
        const bool last = sep == std::string_view::npos;
        const auto segment = encode(raw_segment, in_path_set);
        if (double_dot(segment)) {
            // At the root there is nothing to take back, so ".." is just dropped. As the last
            // segment it leaves an empty one for the trailing slash: "/a/b/.." gives "/a/".
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last) break;
        path.remove_prefix(sep + 1);
    }
    for (const auto& seg : segments) url.path += "/" + seg;
    if (url.path.empty()) url.path = "/";

    if (!s.empty() && s.front() == '?') {
        const auto end = s.find('#');
        url.query = encode(s.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1), in_query_set);
        s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    if (!s.empty() && s.front() == '#') url.fragment = encode(s.substr(1), in_fragment_set);
    return url;
}

// Hosts compare as text, which relies on parse_url having lower-cased them and written IPv4 in
// dotted form. Two spellings of one IPv6 address count as different.
bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

}  // namespace kavrel::opds_tunnel
