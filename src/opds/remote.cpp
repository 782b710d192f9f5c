// The remote reader: what the desktop is reading, its pages as images, and commands to turn them.
// The client never names a file: images come from the series the front end's state names.
#include <algorithm>

#include "lib/event_sink.h"
#include "open_files/open_files.h"
#include "opds/companion.h"
#include "reader/thumbs.h"

namespace kavrel::opds {

namespace {

constexpr std::uint32_t COVER_W = 300, COVER_H = 450;
constexpr std::uint32_t PAGE_W = 720, PAGE_H = 1080;

// Accepts only non-negative integers: 3 gives 3, while -1, 3.5 and "3" give nothing. Unsigned
// values are taken first because those above the int64 range would not survive the signed read.
std::optional<std::uint64_t> state_number(const Json& state, std::string_view key) {
    auto it = state.find(key);
    if (it == state.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto n = it->get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(std::uint64_t(n));
}

void image_reply(http::ServerRequest& req, const std::optional<thumbs::Thumb>& image, std::string_view cache,
                 std::string_view missing) {
    // A missing image is answered without the cache header, so only real images get a max-age.
    if (!image) return text_reply(req, 404, std::string(missing));
    (void)req.respond({200,
                       {header("Content-Type", image->mime), header("Cache-Control", cache)},
                       std::string(image->bytes.begin(), image->bytes.end())});
}

// Works on its own copy, because serve_cover and serve_page still need the paths it erases. Paths
// are removed from the top level and from the objects directly in recent; one stored under another
// key would need its own erase.
Json shown_state(std::optional<Json> state) {
    if (!state) return nullptr;
    if (state->is_object()) {
        state->erase("path");
        auto recent = state->find("recent");
        if (recent != state->end() && recent->is_array()) {
            for (auto& item : *recent) {
                if (item.is_object()) item.erase("path");
            }
        }
    }
    return sorted_keys(*state);
}

// The client sends only an index into recent; with three entries, i=3 is out of range. Each failed
// check leaves image empty, so all of them end in the same 404.
void serve_cover(http::ServerRequest& req, const std::optional<Json>& state) {
    std::optional<thumbs::Thumb> image;
    const auto i = query_number(req.target(), "i");
    if (state && state->is_object() && i) {
        auto recent = state->find("recent");
        if (recent != state->end() && recent->is_array() && *i < recent->size()) {
            const auto& item = (*recent)[*i];
            auto path = item.is_object() ? item.find("path") : item.end();
            if (item.is_object() && path != item.end() && path->is_string())
                image = thumbs::remote_page_image(path->get<std::string>(), 0, 0, COVER_W, COVER_H);
        }
    }
    image_reply(req, image, "max-age=600", "no cover");
}

void serve_page(http::ServerRequest& req, const std::optional<Json>& state) {
    if (!state || !state->is_object()) return text_reply(req, 404, "no page");
    auto path = state->find("path");
    if (path == state->end() || !path->is_string()) return text_reply(req, 404, "no page");
    // Chapter and page fall back to the state separately: with c=2 and no p, chapter 2 is served
    // at the state's current page number. A value that does not parse counts as missing and falls
    // back too.
    auto chapter = query_number(req.target(), "c");
    if (!chapter) chapter = state_number(*state, "chapter");
    auto page = query_number(req.target(), "p");
    if (!page) page = state_number(*state, "page");
    if (!chapter || !page) return text_reply(req, 404, "no page");
    image_reply(req, thumbs::remote_page_image(path->get<std::string>(), *chapter, *page, PAGE_W, PAGE_H),
                "max-age=300", "no page");
}

}  // namespace

void post_remote_command(http::ServerRequest& req, std::span<const std::string_view> actions, std::string_view event,
                         const std::function<void(const RemoteCmd&)>& before) {
    auto body = read_text_body(req);
    if (!body) return json_reply(req, 400, Json{{"error", "bad body"}}, true);
    auto cmd = parse_record<RemoteCmd>(*body);
    if (!cmd || std::find(actions.begin(), actions.end(), cmd->action) == actions.end())
        return json_reply(req, 400, Json{{"error", "unknown action"}}, true);
    // Runs only for an accepted action and ahead of the event, so "open" reveals the window before
    // the command is emitted. An empty function is allowed here, and calling one would throw.
    if (before) before(*cmd);
    emit_event(event, Json(*cmd));
    json_reply(req, 200, Json{{"ok", true}}, true);
}

void handle_remote(http::ServerRequest& req, Ctx& ctx, std::string_view path) {
    // One snapshot serves the whole request, so path, chapter and page come from the same reader
    // state even if it changes meanwhile.
    auto state = copy_of(ctx.companion->reader);
    if (path == "/opds/remote") {
        // Any method other than POST is answered with the state.
        if (req.method() != "POST") return json_reply(req, 200, Json{{"reader", shown_state(std::move(state))}}, true, R"({"reader":null})");
        return post_remote_command(req, READER_ACTIONS, "remote:command", [](const RemoteCmd& cmd) {
            if (cmd.action == "open") reveal_main_window();
        });
    }
    if (path == "/opds/remote/cover") return serve_cover(req, state);
    if (path == "/opds/remote/page") return serve_page(req, state);
    text_reply(req, 404, "Not found");
}

}  // namespace kavrel::opds
