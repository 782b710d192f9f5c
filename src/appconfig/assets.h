#pragma once
// Answers the web view's requests for the front end (the kavrel-app scheme) from the asset table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/asset_table.h"

namespace kavrel {

struct AppAsset {
    int status = 404;          // 200, or 404 when not even index.html exists (500: a corrupt entry)
    std::string key;           // the key that was served ("/index.html" after a fallback)
    std::string mime;          // media type of the served file
    std::vector<std::uint8_t> body;  // decompressed
    std::optional<std::string> csp;  // the Content-Security-Policy header; HTML documents only
};

// `path` is the request's path without query or fragment ("", "/", "/assets/index-1a2b.js").
// Lookup: empty means index.html; one leading "/" is dropped; then the first key that exists of
// the path, the path + ".html", the path + "/index.html", and finally index.html.
AppAsset answer_app_asset(std::string_view path);
AppAsset answer_app_asset(const AssetTable& table, std::string_view path);

}  // namespace kavrel
