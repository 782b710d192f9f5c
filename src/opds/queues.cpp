// The download, control and task posts: checked, stamped and queued for the front end.
#include <algorithm>

#include "library/text.h"
#include "opds/companion.h"

namespace kavrel::opds {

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
    if (!record || library::trim_unicode_ws(record->id).empty() || !check(*record))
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

}  // namespace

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
