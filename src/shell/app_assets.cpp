#include "shell/app_assets.h"

#include "shell/embedded.h"

namespace kavrel::shell {

namespace {
// Until the front end's asset table is built in, the shell shows its own start page.
constexpr std::string_view START_PAGE_CSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data: reader: music:; "
    "frame-src http://127.0.0.1:*; object-src 'none'; base-uri 'self'; form-action 'none'";

AppAsset asset(std::string_view text, std::string mime, std::optional<std::string> csp = std::nullopt) {
    return AppAsset{std::vector<std::uint8_t>(text.begin(), text.end()), std::move(mime), std::move(csp)};
}
}  // namespace

std::optional<AppAsset> serve_app_asset(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    if (path == "index.html")
        return asset(embedded::START_INDEX_HTML, "text/html", std::string(START_PAGE_CSP));
    if (path == "start.js") return asset(embedded::START_JS, "text/javascript");
    return std::nullopt;
}

}  // namespace kavrel::shell
