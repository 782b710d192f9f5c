/*
 * Settles whether a reader answer keeps its cross-origin header by comparing the request's Origin
 * with this host's address, and leaves other schemes untouched.
 */
#include "testhost/reader_cors.h"

#include <strings.h>

#include <fmt/format.h>
#include <optional>

#include "lib/scope_cors.h"

namespace kavrel::testhost {

void scope_reader_cors(std::string_view scheme, const SchemeRequest& request, int port, SchemeResponse& response) {
    if (scheme != "reader") return;
    std::optional<std::string_view> raw;
    for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "Origin") == 0) {
            raw = value;
            break;
        }
    }
    const std::string own = fmt::format("http://127.0.0.1:{}", port);
    scope_cors(response, origin_header(raw), [&](std::string_view origin) { return origin == own; });
}

}  // namespace kavrel::testhost
