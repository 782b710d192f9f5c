/*
 * Answers the web view's requests for the front end's files. The address is checked and cut down
 * to its path, the path is looked up in an asset table, and the result becomes a response with its
 * headers, or a short plain text when the lookup fails.
 */
#include "shell/app_assets.h"

#include <optional>
#include <string>

#include "appconfig/assets.h"
#include "http/query.h"
#include "shell/own_origins.h"

namespace kavrel::shell {

namespace {

SchemeResponse text_answer(int status, std::string_view text) {
    SchemeResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body.assign(text.begin(), text.end());
    return r;
}
}  // namespace

SchemeResponse serve_app_asset(const AssetTable& table, std::string_view uri) {
    // Our pages only ever address this one host.
    const std::string base = std::string(APP_SCHEME) + "://localhost";
    // The character after the host must be "/" or the end, so "localhost.example" does not pass as
    // "localhost".
    if (!uri.starts_with(base) || (uri.size() > base.size() && uri[base.size()] != '/'))
        return text_answer(404, "not found");
    std::string_view path = uri.substr(base.size());
    // Cut before decoding, so an encoded "%3F" stays part of the file name.
    path = path.substr(0, path.find_first_of("?#"));

    AppAsset asset = answer_app_asset(table, http::percent_decoded(path));
    if (asset.status != 200) return text_answer(asset.status, asset.status == 404 ? "not found" : "corrupt asset");
    SchemeResponse r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", asset.mime);
    if (asset.csp) r.headers.emplace_back("Content-Security-Policy", *asset.csp);
    r.body = std::move(asset.body);
    return r;
}

SchemeResponse serve_app_asset(std::string_view uri) { return serve_app_asset(embedded_assets(), uri); }

}  // namespace kavrel::shell
