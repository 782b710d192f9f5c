// The download, control and task posts: checked, stamped and queued for the front end.
#include <algorithm>

#include "library/flows_fs.h"
#include "library/path_key.h"
#include "lib/text.h"
#include "opds/companion.h"

namespace kavrel::opds {

namespace fs = std::filesystem;

namespace {

enum class Queued { Yes, Dropped, Full };

template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&words)[N]) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// Reads the record, checks it, then applies the queue rule under the queue's lock alone.
template <class R, class Check, class Rule>
void post_to_queue(http::ServerRequest& req, Slot<std::vector<R>>& queue, Check check, Rule rule) {
    auto body = read_text_body(req);
    if (!body) return text_reply(req, 400, "bad body");
    auto record = parse_record<R>(*body);
    if (!record || trim_unicode_ws(record->id).empty() || !check(*record))
        return text_reply(req, 400, "bad request");
    Queued queued;
    {
        std::lock_guard lock(queue.mutex);
        queued = rule(queue.value, std::move(*record));
    }
    if (queued == Queued::Full) return text_reply(req, 503, "Server busy");
    json_reply(req, 200, Json{{"ok", true}});
}

template <class R>
Queued append(std::vector<R>& queue, R record) {
    if (queue.size() >= MAX_QUEUE) return Queued::Full;
    queue.push_back(std::move(record));
    return Queued::Yes;
}

std::optional<fs::path> canonical_form(const std::string& text) {
    const fs::path p(text);
    if (!p.is_absolute() || library::has_nul(p)) return std::nullopt;
    std::error_code ec;
    auto canon = fs::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    return canon;
}

bool inside_a_root(const std::string& text, const std::vector<fs::path>& roots) {
    const auto path = canonical_form(text);
    if (!path) return false;
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
        return !library::same_path(*path, root) && library::path_starts_with(*path, root);
    });
}

bool paths_inside(const Json& value, const std::vector<fs::path>& roots) {
    if (value.is_array()) {
        return std::all_of(value.begin(), value.end(), [&](const Json& v) { return paths_inside(v, roots); });
    }
    if (!value.is_object()) return true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const bool names_path = it.key() == "path" || it.key() == "chapterPath";
        if (names_path && it->is_string() && !inside_a_root(it->get<std::string>(), roots)) return false;
        if (!paths_inside(*it, roots)) return false;
    }
    return true;
}

}  // namespace

bool params_paths_inside(const Json& params, const std::vector<std::string>& roots) {
    std::vector<fs::path> canonical_roots;
    for (const auto& r : roots) {
        if (auto c = canonical_form(r)) canonical_roots.push_back(std::move(*c));
    }
    return paths_inside(params, canonical_roots);
}

void handle_download_request(http::ServerRequest& req, Ctx& ctx) {
    post_to_queue<DownloadReq>(
        req, ctx.companion->pending, [](const DownloadReq&) { return true; },
        [](std::vector<DownloadReq>& queue, DownloadReq r) {
            if (std::any_of(queue.begin(), queue.end(), [&](const auto& q) { return same_target(q, r); }))
                return Queued::Dropped;
            r.at = unix_now();  // the client's own time is never trusted
            return append(queue, std::move(r));
        });
}

void handle_control_request(http::ServerRequest& req, Ctx& ctx) {
    post_to_queue<DownloadControl>(
        req, ctx.companion->controls, [](const DownloadControl& c) { return one_of(c.action, CONTROL_ACTIONS); },
        [](std::vector<DownloadControl>& queue, DownloadControl c) {
            drop_same_target(queue, c);  // only the latest control per download waits
            return append(queue, std::move(c));
        });
}

void handle_task_request(http::ServerRequest& req, Ctx& ctx) {
    // A task may name files the front end then acts on (deleting pages, for one): every path it
    // names must lie inside the library.
    post_to_queue<TaskReq>(
        req, ctx.companion->tasks,
        [&](const TaskReq& t) { return one_of(t.kind, TASK_KINDS) && params_paths_inside(t.params, ctx.roots); },
        [](std::vector<TaskReq>& queue, TaskReq t) {
            if (std::any_of(queue.begin(), queue.end(), [&](const auto& q) { return q.id == t.id; }))
                return Queued::Dropped;
            t.at = unix_now();
            return append(queue, std::move(t));
        });
}

}  // namespace kavrel::opds
