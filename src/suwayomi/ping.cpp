/*
 * Probes a server with two requests over one client. The source list alone decides whether the
 * server counts as connected; the version is optional, and a failed about request is passed over.
 */
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {

PingResult ping(const Conn& conn) {
    auto c = client();
    std::optional<std::string> version;
    if (auto about = get_json(c, conn, "/api/v1/settings/about", {})) {
        std::string text = v_str(*about, "version");
        auto revision = about->is_object() ? about->find("revision") : about->end();
        if (revision != about->end() && revision->is_string())
            text += " (" + revision->get<std::string>() + ")";
        if (!text.empty()) version = std::move(text);
    }
    PingResult out;
    auto list = get_json(c, conn, "/api/v1/source/list", {});
    if (!list) {
        // The version is not reported here, even if the about request succeeded.
        out.message = list.error();
        return out;
    }
    out.connected = true;
    out.version = std::move(version);
    if (list->is_array())
        for (const auto& s : *list) out.sources += !is_local_source(s);
    return out;
}

}  // namespace kavrel::suwayomi
