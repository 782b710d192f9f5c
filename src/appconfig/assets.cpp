/*
 * Turns a requested path into a complete answer: it finds the asset, unpacks it, and adds the
 * media type and, for HTML, the security policy.
 */
#include "appconfig/assets.h"

#include <fmt/format.h>

#include "appconfig/app_config.h"
#include "appconfig/asset_mime.h"
#include "appconfig/csp.h"
#include "lib/log.h"

namespace kavrel {

namespace {

const EmbeddedAsset* resolve(const AssetTable& table, std::string_view path) {
    std::string rel(path);
    if (rel.starts_with('/')) rel.erase(0, 1);
    if (rel.empty()) rel = "index.html";
    // The first match wins: "/about" tries "/about", "/about.html", then "/about/index.html".
    for (const std::string& candidate : {rel, rel + ".html", rel + "/index.html"}) {
        if (const auto* a = table.find("/" + candidate)) return a;
    }
    log_warn("appconfig", fmt::format("Asset `{}` not found; fallback to index.html", rel));
    // An unknown path therefore gets the index page with status 200 and that page's key. Null
    // comes back only if the table has no index page.
    return table.find("/index.html");
}

}  // namespace

AppAsset answer_app_asset(const AssetTable& table, std::string_view path) {
    AppAsset out;
    const EmbeddedAsset* asset = resolve(table, path);
    if (!asset) return out;
    auto body = table.decompress(*asset);
    if (!body) {
        log_warn("appconfig", fmt::format("Asset `{}` is corrupt: {}", asset->key, body.error()));
        out.status = 500;
        return out;
    }
    out.status = 200;
    out.key = std::string(asset->key);
    out.mime = asset_mime_type(asset->key);
    out.body = std::move(*body);
    if (out.mime == "text/html") {
        // The page's own inline script hashes join the shared ones, so each page gets its own
        // policy.
        std::vector<std::string> hashes = csp_script_hashes();
        for (auto h : asset->script_hashes) hashes.emplace_back(h);
        out.csp = csp_header(app_config().csp, hashes);
    }
    return out;
}

AppAsset answer_app_asset(std::string_view path) { return answer_app_asset(embedded_assets(), path); }

}  // namespace kavrel
