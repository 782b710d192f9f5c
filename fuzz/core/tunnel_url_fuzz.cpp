// libFuzzer target: the tunnel's URL parser, and the rule that keeps a relayed path inside the
// local catalogue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "opds_tunnel/opds_tunnel.h"
#include "opds_tunnel/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavrel::opds_tunnel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // A parsed URL written out parses to itself.
    if (auto url = parse_url(text)) {
        const auto href = url->href();
        auto again = parse_url(href);
        if (!again || again->href() != href || !same_origin(*url, *again)) std::abort();
        if (!url->target().starts_with('/')) std::abort();
        (void)url->effective_port();
        (void)url->bare_host();
    }
    // However the path is written, what it reaches is the local server's catalogue.
    static const auto base = parse_url("http://127.0.0.1:4568");
    if (auto local = local_url("http://127.0.0.1:4568", text)) {
        if (!same_origin(*local, *base) || !local->path.starts_with("/opds") || !local->username.empty()) std::abort();
    }
    (void)urlencode(text);
    return 0;
}
