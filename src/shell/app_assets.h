#pragma once
// The front end's own files, served under the kavrel-app scheme.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::shell {

struct AppAsset {
    std::vector<std::uint8_t> bytes;
    std::string mime;
    std::optional<std::string> csp;  // the Content-Security-Policy of an HTML document
};

// The file at `path` (the address's path as the web view gives it, not percent-decoded, with or
// without its leading "/"; "" and "/" mean "index.html"), or nullopt when there is none. Runs on the
// blocking pool. This is the one place where the front end's asset table plugs in.
std::optional<AppAsset> serve_app_asset(std::string_view path);

}  // namespace kavrel::shell
