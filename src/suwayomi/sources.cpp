/*
 * Lists the server's sources without its built-in local one. is_local_source is shared with ping,
 * so both leave out the same entry.
 */
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {

bool is_local_source(const Json& source) {
    // v_id makes the number 0 and the string "0" equal here.
    return v_str(source, "lang") == "localsourcelang" || v_id(source, "id") == "0";
}

Result<std::vector<SourceInfo>> sources(const Conn& conn) {
    auto c = client();
    Json list = TRY(get_json(c, conn, "/api/v1/source/list", {}));
    std::vector<SourceInfo> out;
    if (!list.is_array()) return out;
    for (const auto& s : list) {
        if (is_local_source(s)) continue;
        SourceInfo info{v_id(s, "id"),          v_str(s, "name"),    v_str(s, "lang"),
                        v_str(s, "displayName"), v_str(s, "iconUrl"), v_str(s, "baseUrl")};
        // A source without an id could not be addressed by the search paths, so it is dropped.
        if (info.id.empty()) continue;
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace kavrel::suwayomi
