/*
 * Decides whether an address lies in a command's scope, and brings http and https addresses into
 * one form with libcurl's URL parser. Matching is plain text comparison, exact or by prefix, so a
 * web address should pass through normalize_http_url before url_in_scope; otherwise another
 * spelling of the same address could miss its pattern.
 */
#include "plugins/url_scope.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace kavrel {

namespace {
bool matches_any(const std::vector<Json>& patterns, std::string_view url) {
    for (const Json& p : patterns) {
        // An entry without a text "url" is skipped, so it neither allows nor denies an address.
        auto it = p.find("url");
        if (it != p.end() && it->is_string() && url_pattern_matches(it->get_ref<const std::string&>(), url))
            return true;
    }
    return false;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStrFree {
    void operator()(char* s) const { curl_free(s); }
};
using CurlStr = std::unique_ptr<char, CurlStrFree>;

// "%2e%2e" and its mixtures are dot segments to browsers and many servers, so a path holding one
// could leave the prefix it was checked against; such addresses are refused.
bool has_encoded_dot_segment(std::string_view path) {
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string segment = lower(std::string(path.substr(0, slash)));
        // Plain dot segments need no test here, because libcurl resolves them while parsing.
        if (segment.find("%2e") != std::string::npos) {
            std::string decoded;
            // ".%2E", lowered to ".%2e", decodes to ".." and is refused; "a%2eb" decodes to "a.b"
            // and passes.
            for (std::size_t i = 0; i < segment.size(); ++i) {
                if (segment.compare(i, 3, "%2e") == 0) {
                    decoded += '.';
                    i += 2;
                } else {
                    decoded += segment[i];
                }
            }
            if (decoded == "." || decoded == "..") return true;
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}
}  // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
    // A star counts as a wildcard at the end alone, where it also matches an empty rest; elsewhere
    // it is an ordinary character.
    if (pattern.ends_with('*')) return url.starts_with(pattern.substr(0, pattern.size() - 1));
    return url == pattern;
}

bool url_in_scope(const CommandScope& scope, std::string_view url) {
    // Deny wins over allow, and an address that matches neither list is out of scope.
    if (matches_any(scope.deny, url)) return false;
    return matches_any(scope.allow, url);
}

std::string url_not_allowed_message(std::string_view url) {
    return fmt::format("url not allowed on the configured scope: {}", url);
}

Result<std::string> normalize_http_url(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlFree> h(curl_url());
    if (!h) return fail("out of memory");
    std::string text(url);
    // c_str() would end at an embedded NUL, and libcurl would then judge a shorter text than the
    // caller passed.
    if (text.find('\0') != std::string::npos || curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return fail(fmt::format("invalid url: {}", url));
    char* raw = nullptr;
    if (curl_url_get(h.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return fail(fmt::format("invalid url: {}", url));
    // The temporary CurlStr frees libcurl's string once lower has its copy, which leaves raw free
    // for the next call.
    std::string scheme = lower(CurlStr(raw).get());
    if (scheme != "http" && scheme != "https") return fail(fmt::format("invalid url: {}", url));
    if (curl_url_get(h.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return fail(fmt::format("invalid url: {}", url));
    std::string host = lower(CurlStr(raw).get());
    curl_url_set(h.get(), CURLUPART_SCHEME, scheme.c_str(), 0);
    curl_url_set(h.get(), CURLUPART_HOST, host.c_str(), 0);
    curl_url_set(h.get(), CURLUPART_FRAGMENT, nullptr, 0);
    if (curl_url_get(h.get(), CURLUPART_PATH, &raw, 0) != CURLUE_OK) return fail(fmt::format("invalid url: {}", url));
    if (has_encoded_dot_segment(CurlStr(raw).get())) return fail(fmt::format("invalid url: {}", url));
    // The port is left out when it is the scheme's default, so an https address with and without
    // 443 comes out the same.
    if (curl_url_get(h.get(), CURLUPART_URL, &raw, CURLU_NO_DEFAULT_PORT) != CURLUE_OK)
        return fail(fmt::format("invalid url: {}", url));
    return std::string(CurlStr(raw).get());
}

}  // namespace kavrel
