// libFuzzer target: what the share node reads of a peer's request: the id and index after a
// route's prefix, the device of the query, and the offer and device bodies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "share/share.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavrel::share;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto parsed = id_and_index(text); parsed && !text.starts_with(parsed->first + "/")) std::abort();
    if (auto device = query_param(text); !device.empty() && text.find("device=" + device) == std::string_view::npos)
        std::abort();

    // A device read back from what it writes is the same device.
    if (auto device = read_device(text)) {
        auto again = read_device(device_json(*device).dump());
        if (!again || again->id != device->id || again->name != device->name || again->platform != device->platform ||
            again->version != device->version || again->tls != device->tls || again->fp != device->fp)
            std::abort();
    }
    if (auto offer = read_offer_body(text)) {
        auto again = read_offer_body(kavrel::Json{{"from", device_json(offer->from)}, {"items", offer_items_json(offer->items)}}.dump());
        if (!again || again->items.size() != offer->items.size()) std::abort();
    }
    return 0;
}
