/*
 * Turns loose text into normalised URLs and carries lists of them as JSON. normalise_url splits
 * off the scheme, fragment and query, hands what is left to the authority and path helpers, and
 * percent-encodes each part by that part's own set. The filter for launch arguments and the
 * payload reader both go through it, so their callers receive URLs of one form. No state is kept
 * between calls.
 */
#include "shell/deep_link.h"

#include <algorithm>
#include <charconv>

#include "lib/json.h"

namespace kavrel::shell {

namespace {

enum class Part { Userinfo, Host, Path, Opaque, Query, Fragment };

// Bytes outside printable ASCII are escaped in every part, so a UTF-8 character becomes one escape
// per byte: "é" gives %C3%A9. '%' is in no set, so escapes already in the text stay as they are
// instead of turning into %25.
bool needs_escape(unsigned char c, Part part) {
    if (c < 0x20 || c > 0x7E) return true;
    auto in = [c](std::string_view set) { return set.find(char(c)) != std::string_view::npos; };
    switch (part) {
        case Part::Host:
        case Part::Opaque: return false;
        case Part::Fragment: return in(" \"<>`");
        case Part::Query: return in(" \"#<>");
        case Part::Path: return in(" \"#<>?`{}");
        case Part::Userinfo: return in(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

void append_encoded(std::string& out, std::string_view in, Part part) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    // The unsigned type matters: 0xC3 in a signed char would be negative, and c >> 4 would then
    // index before HEX.
    for (unsigned char c : in) {
        if (needs_escape(c, part)) {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        } else {
            out.push_back(char(c));
        }
    }
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool single_dot(std::string_view seg) { return seg == "." || lower(seg) == "%2e"; }
// Escaped dots count as dots here, since '%' passes through the encoder and "%2e%2e" would
// otherwise survive as an ordinary segment.
bool double_dot(std::string_view seg) {
    std::string l = lower(seg);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path ("/a/b/../c"): dot segments resolved, each segment encoded.
std::string normalise_path(std::string_view path) {
    // The path must start with "/". For "/a/b/../c" the list grows to a, b, loses b at "..", then
    // gains c, giving "/a/c". Empty segments are kept, so "/a//b" stays unchanged.
    std::vector<std::string> segments;
    std::size_t pos = 1;  // past the leading "/"
    while (true) {
        std::size_t end = path.find('/', pos);
        bool last = end == std::string_view::npos;
        std::string_view seg = path.substr(pos, last ? std::string_view::npos : end - pos);
        if (double_dot(seg)) {
            // At the root there is nothing to drop, so "/../a" gives "/a".
            if (!segments.empty()) segments.pop_back();
            // A final dot segment leaves an empty one behind, which keeps the trailing slash:
            // "/a/b/.." becomes "/a/".
            if (last) segments.emplace_back();
        } else if (single_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            append_encoded(encoded, seg, Part::Path);
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        pos = end + 1;
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out;
}

// "user:pass@host:port" of a URL with an authority; false when it is malformed.
bool normalise_authority(std::string_view auth, std::string& out) {
    // Nothing is added to `out` until all checks have passed, so a false return leaves it
    // untouched.
    std::string_view hostport = auth;
    std::string userinfo;
    // The last '@' ends the credentials; an earlier one belongs to them and is escaped, so
    // "u@x@host" becomes "u%40x@host".
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
        std::string_view cred = auth.substr(0, at);
        hostport = auth.substr(at + 1);
        auto colon = cred.find(':');
        append_encoded(userinfo, cred.substr(0, colon), Part::Userinfo);
        // An empty password loses its colon: "user:@host" becomes "user@host".
        if (colon != std::string_view::npos && colon + 1 < cred.size()) {
            userinfo.push_back(':');
            append_encoded(userinfo, cred.substr(colon + 1), Part::Userinfo);
        }
    }
    std::string_view host = hostport, port;
    // The colons inside brackets are part of the address, so the port is looked for only after
    // "]": "[::1]:80" splits into "[::1]" and "80".
    if (hostport.starts_with('[')) {
        auto close = hostport.find(']');
        if (close == std::string_view::npos) return false;
        host = hostport.substr(0, close + 1);
        std::string_view after = hostport.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
        if (!after.empty()) port = after.substr(1);
    } else if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
        host = hostport.substr(0, colon);
        port = hostport.substr(colon + 1);
    }
    // The explicit length is needed because the set begins with a NUL, which would end a plain C
    // string at once and leave the set empty.
    constexpr std::string_view FORBIDDEN = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);
    if (!host.starts_with('['))
        for (char c : host)
            if (FORBIDDEN.find(c) != std::string_view::npos) return false;
    std::string port_text;
    if (!port.empty()) {
        if (!std::ranges::all_of(port, ascii_digit)) return false;
        unsigned value = 0;
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // Overflow of `value` shows up in ec; the last test holds the port to 16 bits. Printing
        // the number again drops leading zeros, so "0080" becomes "80".
        if (ec != std::errc() || p != port.data() + port.size() || value > 65535) return false;
        port_text = std::to_string(value);
    }
    if (host.empty() && (!userinfo.empty() || !port_text.empty())) return false;
    if (!userinfo.empty()) out += userinfo + "@";
    if (host.starts_with('[')) out += lower(host);
    else append_encoded(out, host, Part::Host);
    if (!port_text.empty()) out += ":" + port_text;
    return true;
}

}  // namespace

std::optional<std::string> normalise_url(std::string_view text) {
    while (!text.empty() && (unsigned char)text.front() <= 0x20) text.remove_prefix(1);
    while (!text.empty() && (unsigned char)text.back() <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    std::string_view in = input;
    if (in.empty() || !ascii_alpha(in.front())) return std::nullopt;
    std::size_t colon = 1;
    while (colon < in.size() && (ascii_alpha(in[colon]) || ascii_digit(in[colon]) || in[colon] == '+' ||
                                 in[colon] == '-' || in[colon] == '.'))
        ++colon;
    if (colon >= in.size() || in[colon] != ':') return std::nullopt;

    std::string out = lower(in.substr(0, colon)) + ":";
    std::string_view rest = in.substr(colon + 1);

    std::string_view fragment, query;
    // The flags tell an empty part from an absent one, so "x:y?" keeps its "?".
    bool has_fragment = false, has_query = false;
    // The fragment must be cut off before the query is sought, because a '?' after '#' belongs to
    // the fragment: "a:b#c?d" has the fragment "c?d" and no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        has_fragment = true;
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
        has_query = true;
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        out += "//";
        if (!normalise_authority(rest.substr(0, slash), out)) return std::nullopt;
        if (slash != std::string_view::npos) out += normalise_path(rest.substr(slash));
    } else if (rest.starts_with('/')) {
        out += normalise_path(rest);
    } else {
        // Without a leading slash there is no hierarchy, so dot segments stay: "kavrel:a/../b" is
        // not shortened.
        append_encoded(out, rest, Part::Opaque);
    }
    if (has_query) {
        out.push_back('?');
        append_encoded(out, query, Part::Query);
    }
    if (has_fragment) {
        out.push_back('#');
        append_encoded(out, fragment, Part::Fragment);
    }
    return out;
}

// The result points into the argument's text, so that string must outlive it.
std::string_view url_scheme(std::string_view normalised) { return normalised.substr(0, normalised.find(':')); }

std::vector<std::string> deep_links_in_args(std::span<const std::string> args, std::span<const std::string> schemes) {
    std::vector<std::string> links;
    for (const auto& arg : args) {
        auto url = normalise_url(arg);
        // The comparison is exact and the URL's scheme is already lower case, so an entry of
        // `schemes` with capitals would never match.
        if (url && std::ranges::find(schemes, url_scheme(*url)) != schemes.end()) links.push_back(std::move(*url));
    }
    return links;
}

std::string deep_link_notification(std::span<const std::string> urls) {
    Json array = Json::array();
    for (const auto& u : urls) array.push_back(u);
    // With the replace handler, invalid UTF-8 turns into U+FFFD instead of raising an exception.
    return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view json_text) {
    // The false argument makes bad JSON come back as a discarded value rather than an exception.
    Json parsed = Json::parse(json_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& item : parsed) {
        // One bad item rejects the whole payload, while an empty array is valid and gives an empty
        // list.
        if (!item.is_string()) return std::nullopt;
        auto url = normalise_url(item.get<std::string>());
        if (!url) return std::nullopt;
        urls.push_back(std::move(*url));
    }
    return urls;
}

}  // namespace kavrel::shell
