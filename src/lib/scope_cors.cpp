/*
 * Narrows an answer's cross-origin permission to the origin that asked. origin_header turns the
 * raw request header into a usable origin or none, and scope_cors rewrites the answer with it. An
 * answer without the permission never gains it.
 */
#include "lib/scope_cors.h"

#include <algorithm>
#include <strings.h>

namespace kavrel {

namespace {
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void remove_header(SchemeResponse& r, std::string_view name) {
    std::erase_if(r.headers, [&](const auto& h) { return same_name(h.first, name); });
}

bool has_header(const SchemeResponse& r, std::string_view name) {
    return std::ranges::any_of(r.headers, [&](const auto& h) { return same_name(h.first, name); });
}
}  // namespace

std::optional<std::string> origin_header(std::optional<std::string_view> raw) {
    if (!raw) return std::nullopt;
    // Bytes from 128 up read as values above 126 here, and 127 is refused too.
    for (unsigned char c : *raw)
        if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    return std::string(*raw);
}

void scope_cors(SchemeResponse& response, const std::optional<std::string>& origin,
                const std::function<bool(std::string_view)>& is_own) {
    constexpr std::string_view ALLOW = "Access-Control-Allow-Origin";
    if (!origin || !has_header(response, ALLOW)) return;
    // Every copy goes before is_own is asked, so a refused origin leaves none behind.
    remove_header(response, ALLOW);
    if (!is_own(*origin)) return;
    response.headers.emplace_back(ALLOW, *origin);
    // The answer now depends on the origin, so caches must key on it. Earlier Vary values are
    // replaced, not merged.
    remove_header(response, "Vary");
    response.headers.emplace_back("Vary", "Origin");
}

}  // namespace kavrel
