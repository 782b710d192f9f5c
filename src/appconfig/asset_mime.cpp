/*
 * Maps an asset key to a media type by looking up its lowercased extension in a fixed table, with
 * a generic binary type for the rest.
 */
#include "appconfig/asset_mime.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kavrel {

std::string asset_mime_type(std::string_view key) {
    // Keep the count equal to the rows: a larger one leaves empty pairs, and a key ending in a dot
    // would match them and get an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> TYPES{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
        {"xml", "application/xml"},
    }};
    auto slash = key.rfind('/');
    auto dot = key.rfind('.');
    // A dot before the last slash belongs to a folder name: "/a.b/file" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(key.substr(dot + 1));
    // Taking unsigned char matters, as tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& [e, type] : TYPES) {
        if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace kavrel
