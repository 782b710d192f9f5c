// The companion rows of the route table, tried before the client is recorded.
#include <algorithm>

#include "lib/text.h"
#include "opds/companion.h"

namespace kavrel::opds {

// The fallback is sent as the whole body when dump throws, so it must be valid JSON itself. Status
// and headers stay as given in that case.
void json_reply(http::ServerRequest& req, int status, const Json& body, bool no_store, std::string_view fallback) {
    std::vector<http::Header> headers{header("Content-Type", "application/json")};
    if (no_store) headers.push_back(header("Cache-Control", "no-store"));
    std::string text;
    try {
        text = body.dump();
    } catch (const Json::exception&) {
        text = fallback;  // a text that is not UTF-8 cannot be written
    }
    (void)req.respond({status, std::move(headers), std::move(text)});
}

void text_reply(http::ServerRequest& req, int status, std::string body) {
    (void)req.respond({status, {}, std::move(body)});
}

std::optional<std::string> read_text_body(http::ServerRequest& req) {
    // Asks for one byte more than the limit: a body of exactly MAX_BODY_BYTES passes, and a longer
    // one shows itself by that extra byte without being read to its end.
    auto body = req.read_body_up_to(MAX_BODY_BYTES + 1);
    // A failed read, an oversized body and invalid UTF-8 all give nullopt, so the caller cannot
    // tell them apart.
    if (!body || body->size() > MAX_BODY_BYTES || !is_valid_utf8(*body)) return std::nullopt;
    return std::move(*body);
}

// Rebuilds the value with object keys inserted in byte order at every depth, while arrays keep
// their order: {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
Json sorted_keys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(sorted_keys(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::pair<std::string, const Json*>> items;
    // The pointers refer into `value`, which must stay unchanged until the copy is done.
    for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(it.key(), &it.value());
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [key, v] : items) out[key] = sorted_keys(*v);
    return out;
}

// Returns true once a row has taken the request, and false to let the caller try other routes. The
// rows that test `post` let other methods fall through to false; the remaining rows take any
// method, and handle_music, for one, tells them apart itself.
bool serve_companion(http::ServerRequest& req, Ctx& ctx, std::string_view path) {
    const bool post = req.method() == "POST";
    if (post && path == "/opds/download") handle_download_request(req, ctx);
    else if (post && path == "/opds/control") handle_control_request(req, ctx);
    else if (post && path == "/opds/task") handle_task_request(req, ctx);
    else if (path == "/opds/remote" || path.starts_with("/opds/remote/")) handle_remote(req, ctx, path);
    else if (path == "/opds/downloads") serve_download_statuses(req, ctx);
    else if (path == "/opds/tasks") serve_task_statuses(req, ctx);
    else if (path == "/opds/activity") serve_activity(req, ctx);
    else if (path == "/opds/library-meta") serve_library_meta(req, ctx);
    else if (path == "/opds/volumes") serve_volumes(req, ctx);
    else if (path == "/opds/caps") serve_caps(req);
    else if (path == "/opds/music") handle_music(req, ctx);
    else if (post && path == "/opds/disconnect") handle_disconnect(req, ctx);
    else return false;
    return true;
}

}  // namespace kavrel::opds
