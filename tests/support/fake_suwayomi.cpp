/*
 * Runs an HTTP server inside the test process whose replies are scripted by method and path. The
 * constructor binds a loopback port, starts the listening thread and returns once the server runs;
 * a request is then recorded, matched against the routes and answered from the chosen reply, with
 * delays, stalls and cut bodies acted out. Routes, record and stop flag sit behind one mutex,
 * since the test's thread and the server's threads both use them. The destructor raises the flag
 * first, so that replies held on purpose let go before the server is stopped and its thread
 * joined.
 */
#include "support/fake_suwayomi.h"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"

namespace kavrel::test {

ScriptedReply ScriptedReply::json(const Json& value, int status) {
    ScriptedReply r;
    r.status = status;
    r.body = value.dump();
    return r;
}

ScriptedReply ScriptedReply::bytes(std::string body, std::string content_type) {
    ScriptedReply r;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

// Clearing the type matters: the default is JSON, and answer() leaves the Content-Type header out
// only when the type is empty.
ScriptedReply ScriptedReply::status_only(int status) {
    ScriptedReply r;
    r.status = status;
    r.content_type.clear();
    return r;
}

std::optional<std::string> RecordedRequest::param(std::string_view key) const {
    for (const auto& [k, v] : query)
        if (k == key) return v;
    return std::nullopt;
}

// `id` goes in unchanged, so it must already be percent-encoded as the client sends it: routes are
// compared with the raw path.
std::string FakeSuwayomi::source_path(std::string_view id, std::string_view tail) {
    return "/api/v1/source/" + std::string(id) + "/" + std::string(tail);
}
std::string FakeSuwayomi::manga_path(std::int64_t id) { return "/api/v1/manga/" + std::to_string(id); }
std::string FakeSuwayomi::chapters_path(std::int64_t id) { return manga_path(id) + "/chapters"; }

struct FakeSuwayomi::Impl {
    struct Route {
        Handler handler;
        int fail_first = 0;  // of a fixed reply; a handler decides for itself
        int fail_status = 500;
        // Requests counted against `fail_first`; scripting the path again starts from 0.
        int seen = 0;
    };

    httplib::Server server;
    std::thread thread;
    int port = -1;

    // Guards `stopping`, `routes` and `recorded`; `cv` signals the change of `stopping`.
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Route> routes;  // (method or "", path)
    std::vector<RecordedRequest> recorded;

    // Waits until the time passes or the server stops; false when it stopped.
    bool wait(std::chrono::milliseconds d) {
        // The mutex is released while waiting, so a delayed reply does not hold up other requests
        // or the test's own calls.
        std::unique_lock lock(mutex);
        return !cv.wait_for(lock, d, [&] { return stopping; });
    }
    void wait_for_stop() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stopping; });
    }

    static RecordedRequest record(const httplib::Request& req) {
        RecordedRequest r;
        r.method = req.method;
        r.target = req.target;
        auto q = req.target.find('?');
        // Without a '?' `q` is npos, and substr then takes the whole target.
        r.path = req.target.substr(0, q);
        if (q != std::string::npos) {
            std::string rest = req.target.substr(q + 1);
            std::size_t pos = 0;
            // "a=1&&b" gives the items "a=1", "" and "b": the empty one is skipped and "b" gets an
            // empty value. `<=` admits the position just past a trailing '&', which yields one
            // more empty item.
            while (pos <= rest.size()) {
                auto amp = rest.find('&', pos);
                std::string item = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
                if (!item.empty()) {
                    auto eq = item.find('=');
                    // Split at the first '=' and decoded only afterwards, so "q=a=b" keeps the
                    // value "a=b" and an encoded '&' or '=' inside a value does not split it.
                    std::string k = item.substr(0, eq), v = eq == std::string::npos ? "" : item.substr(eq + 1);
                    r.query.emplace_back(httplib::detail::decode_url(k, true), httplib::detail::decode_url(v, true));
                }
                if (amp == std::string::npos) break;
                pos = amp + 1;
            }
        }
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        // Asking first keeps an absent header (nullopt) apart from one sent empty.
        if (req.has_header("Authorization")) r.authorization = req.get_header_value("Authorization");
        if (req.has_header("User-Agent")) r.user_agent = req.get_header_value("User-Agent");
        if (req.has_header("Content-Type")) r.content_type = req.get_header_value("Content-Type");
        r.body = req.body;
        return r;
    }

    // The route is chosen under the lock, but the handler and answer() run outside it: answer()
    // may wait on the same mutex, and a handler may call on() or requests(). The handler is
    // copied, so a script replaced meanwhile does not pull it away.
    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec = record(req);
        Handler handler;
        std::optional<ScriptedReply> failure;
        {
            std::lock_guard lock(mutex);
            // Recorded before the look-up, so requests that end in 404 or a scripted failure are
            // in the record too.
            recorded.push_back(rec);
            auto it = routes.find({rec.method, rec.path});
            if (it == routes.end()) it = routes.find({"", rec.path});
            if (it != routes.end()) {
                Route& route = it->second;
                // With `fail_first` 2 the requests seen as 0 and 1 fail and the third reaches the
                // handler. The failure is a fresh reply, so the script's delay and hang do not
                // apply to it.
                if (route.seen++ < route.fail_first) failure = ScriptedReply::status_only(route.fail_status);
                else handler = route.handler;
            }
        }
        if (failure) return answer(*failure, res);
        if (!handler) {
            res.status = 404;
            return;
        }
        answer(handler(rec), res);
    }

    void answer(const ScriptedReply& r, httplib::Response& res) {
        if (r.delay.count() > 0 && !wait(r.delay)) return;
        if (r.hang && !r.cut_after) {
            wait_for_stop();
            return;
        }
        res.status = r.status;
        for (const auto& [k, v] : r.headers) res.set_header(k, v);
        if (!r.cut_after) {
            // set_content would add a Content-Type header; setting the body directly does not.
            if (r.content_type.empty()) res.body = r.body;  // no Content-Type at all
            else res.set_content(r.body, r.content_type);
            return;
        }
        // Capped at the body's length, so the write below cannot read past its end.
        std::size_t cut = std::min(*r.cut_after, r.body.size());
        bool hang = r.hang;
        // The provider runs after this method has returned and `r` is gone, so it captures copies.
        std::string body = r.body;
        res.set_content_provider(body.size(), r.content_type,
                                 [this, body, cut, hang, on_cut = r.on_cut](std::size_t offset, std::size_t,
                                                                            httplib::DataSink& sink) {
                                     // For a body of 10 bytes cut after 3, the length announced is
                                     // 10 and 3 bytes are written. `on_cut` comes after the write
                                     // and before the hang, so a test can act while the client
                                     // still waits for the rest.
                                     if (offset < cut) sink.write(body.data() + offset, cut - offset);
                                     if (on_cut) on_cut();
                                     if (hang) wait_for_stop();
                                     return false;  // drops the connection short of the announced length
                                 });
    }
};

FakeSuwayomi::FakeSuwayomi() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    // One catch-all per method: the matching is left to handle(), which goes by the path as sent.
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Delete(".*", handler);
    impl_->server.Patch(".*", handler);
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake server cannot bind 127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the thread listening for ever.
    if (!eventually([&] { return impl_->server.is_running(); })) throw std::runtime_error("fake server never listened");
}

FakeSuwayomi::~FakeSuwayomi() {
    {
        // Set under the mutex, or a waiter could check the flag, miss the notification and sleep
        // on. Waiters must wake before the join, because a held reply keeps its server thread
        // busy.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeSuwayomi::port() const { return impl_->port; }
std::string FakeSuwayomi::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeSuwayomi::on(std::string path, ScriptedReply reply) { on("", std::move(path), std::move(reply)); }

void FakeSuwayomi::on(std::string method, std::string path, ScriptedReply reply) {
    // The failure numbers go into the route because handle() decides on them before it calls a
    // handler; the reply itself becomes a handler returning a copy each time.
    int fail_first = reply.fail_first, fail_status = reply.fail_status;
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] =
        Impl::Route{[reply](const RecordedRequest&) { return reply; }, fail_first, fail_status, 0};
}

// The handler runs on a server thread without the lock, so state it shares with the test or with
// other requests needs its own protection.
void FakeSuwayomi::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = Impl::Route{std::move(handler), 0, 500, 0};
}

std::vector<RecordedRequest> FakeSuwayomi::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy, so the caller can go through it while further requests arrive.
    return impl_->recorded;
}

std::vector<RecordedRequest> FakeSuwayomi::requests_to(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->recorded)
        if (r.path == path) out.push_back(r);
    return out;
}

void FakeSuwayomi::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    // Routes and their counts of failures already given stay as they are.
    impl_->recorded.clear();
}

}  // namespace kavrel::test
