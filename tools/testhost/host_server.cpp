/*
 * Puts the application core behind a loopback HTTP server, with no window. A background thread
 * runs the server loop, which passes requests to Impl::handle; that tries the scheme, command,
 * event, test and static-file routes in turn. Commands and scheme requests may finish on other
 * threads, so the handler waits on a promise and then writes the answer. Emitted events reach the
 * hub, which queues a copy for each open stream. stop() closes the hub before it unblocks the
 * server and joins the thread, so that waiting streams can end.
 */
#include "testhost/host_server.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "appconfig/asset_mime.h"
#include "http/query.h"
#include "http/server.h"
#include "lib/dispatcher.h"
#include "lib/event_sink.h"
#include "lib/runtime.h"
#include "open_files/open_files.h"
#include "plugins/opener_plugin.h"
#include "plugins/plugin_router.h"
#include "testhost/reader_cors.h"

namespace kavrel::testhost {

namespace {

// Fans emitted events out to every open /events stream.
class EventHub : public EventSink {
public:
    // The queue of one open stream, with its own lock so that a waiting reader never holds up the
    // hub. Code that needs both locks takes the hub's first, then this one.
    struct Subscriber {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::string> frames;
        bool closed = false;
    };

    std::shared_ptr<Subscriber> subscribe() {
        auto sub = std::make_shared<Subscriber>();
        std::lock_guard lock(mutex_);
        subs_.push_back(sub);
        return sub;
    }

    void unsubscribe(const std::shared_ptr<Subscriber>& sub) {
        std::lock_guard lock(mutex_);
        subs_.remove(sub);
    }

    void close_all() {
        std::lock_guard lock(mutex_);
        for (auto& s : subs_) {
            std::lock_guard l(s->mutex);
            // Set under the subscriber's lock, so a reader cannot test the flag, miss the wake-up
            // and then go to sleep.
            s->closed = true;
            s->cv.notify_all();
        }
    }

    void emit(std::string_view name, const Json& payload) override {
        // Built once, before any lock is taken. dump() without an indent stays on one line and
        // escapes line breaks inside strings, so a single data line is enough.
        std::string frame = fmt::format("event: {}\ndata: {}\n\n", name, payload.dump());
        std::lock_guard lock(mutex_);
        for (auto& s : subs_) {
            std::lock_guard l(s->mutex);
            s->frames.push_back(frame);
            s->cv.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::list<std::shared_ptr<Subscriber>> subs_;
};

// A scheme request answered on the blocking pool, as the desktop shell answers it.
SchemeResponse run_scheme(const std::string& scheme, const SchemeRequest& request) {
    if (scheme != "reader" && scheme != "music") return SchemeResponse{};
    // A promise cannot be copied; sharing it keeps the lambda copyable.
    auto promise = std::make_shared<std::promise<SchemeResponse>>();
    auto future = promise->get_future();
    Runtime::instance().spawn_blocking([promise, scheme, request] {
        // Whatever happens, the promise has to be set, because the caller waits in get(). An
        // exception therefore becomes a 500.
        try {
            promise->set_value(answer_scheme(scheme, request));
        } catch (...) {
            SchemeResponse failed;
            failed.status = 500;
            promise->set_value(std::move(failed));
        }
    });
    return future.get();
}

std::string content_type_of(const Answer& a) {
    return std::holds_alternative<Bytes>(a) ? "application/octet-stream" : "application/json";
}

// 4 GiB. The cast comes first because shifting a plain int by 32 bits is undefined.
constexpr std::size_t MAX_CALL_BODY = std::size_t(1) << 32;
// Every client of the host is a test process or its browser on this machine: they share one
// address, and a test's command calls block their handlers for as long as the commands run.
constexpr std::size_t MAX_PER_CLIENT = 1024;
// Handed to serve_threads along with its 503 reply. A handler that waits for a command stays
// occupied for that whole time.
constexpr std::size_t MAX_HANDLERS = 256;

// An empty body goes out without a Content-Type, as for the 204 answers. The result of respond()
// is ignored, since nothing more can be sent if it fails.
void answer(http::ServerRequest& req, int status, std::string body = {}, std::string type = "text/plain; charset=utf-8") {
    std::vector<http::Header> headers;
    if (!body.empty()) headers.emplace_back("Content-Type", std::move(type));
    (void)req.respond(http::Reply{status, std::move(headers), std::move(body)});
}

// The scheme request of a GET /scheme/<lower-case name>/..., as the web view would make it.
std::optional<std::pair<std::string, SchemeRequest>> scheme_call(const http::ServerRequest& req) {
    constexpr std::string_view PREFIX = "/scheme/";
    const std::string_view target = req.target();
    if (req.method() != "GET" || !target.starts_with(PREFIX)) return std::nullopt;
    const auto rest = target.substr(PREFIX.size());
    const auto slash = rest.find('/');
    // Both an empty name ("/scheme//x") and a name with no slash after it are left to the other
    // routes.
    if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
    std::string scheme(rest.substr(0, slash));
    for (char c : scheme)
        if (c < 'a' || c > 'z') return std::nullopt;
    SchemeRequest request;
    request.uri = fmt::format("{}://localhost/{}", scheme, rest.substr(slash + 1));
    request.method = "GET";
    request.headers = req.headers();
    return std::pair{std::move(scheme), std::move(request)};
}

// A file of the built front end: "/" and folders mean their index.html; no path climbs out.
void serve_static(http::ServerRequest& req, const std::filesystem::path& root) {
    const std::string_view target = req.target();
    // Decoding comes before the path is split, so "%2e%2e" is recognised as ".." below.
    const auto path = http::percent_decoded(target.substr(0, target.find_first_of("?#")));
    std::filesystem::path file = root;
    // The leading slash has to go, because appending an absolute path with /= would replace root
    // instead of extending it.
    for (const auto& part : std::filesystem::path(path).relative_path()) {
        if (part == "..") return answer(req, 404, "Not Found");
        file /= part;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) file /= "index.html";
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // fstat looks at the file that was actually opened, so the size sent belongs to this
    // descriptor even if the name has since changed hands. Anything but a regular file is a 404.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return answer(req, 404, "Not Found");
    }
    (void)req.respond_file(200, {{"Content-Type", asset_mime_type(file.filename().string())}}, fd, 0,
                           std::uint64_t(st.st_size));
}

}  // namespace

struct HostServer::Impl {
    HostOptions options;
    std::shared_ptr<http::Server> server;
    CommandTable table;
    // Declared after the table it is built from, so it is destroyed first.
    std::unique_ptr<Dispatcher> dispatcher;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    std::thread thread;
    // Stays -1 until start() has bound. It is written before the server thread exists, so handlers
    // read it without a lock.
    int port = -1;
    // Test mode: the folder chooser answers with the paths a test queued (POST /test/choose).
    std::mutex chooser_mutex;
    std::deque<std::string> chooser_answers;
    // Test mode: addresses handed to the opener, in order (GET /test/opened), never launched.
    std::mutex opened_mutex;
    Json opened = Json::array();

    // Returns true once it has answered the request. Queued answers are used oldest first, and an
    // empty queue gives JSON null.
    bool answer_chooser(const std::string& name, http::ServerRequest& req) {
        if (!options.test_events || name != "plugin:dialog|open") return false;
        // This local hides the free function answer(), hence the qualified call below.
        Json answer = nullptr;
        {
            std::lock_guard lock(chooser_mutex);
            if (!chooser_answers.empty()) {
                answer = chooser_answers.front();
                chooser_answers.pop_front();
            }
        }
        ::kavrel::testhost::answer(req, 200, answer.dump(), "application/json");
        return true;
    }

    // An unreadable body, bad JSON and a failed command all become a 400 with the error as text;
    // success is a 200 with JSON or raw bytes.
    void handle_ipc(http::ServerRequest& req, const std::string& name) {
        if (answer_chooser(name, req)) return;
        auto body = req.read_body_up_to(MAX_CALL_BODY);
        if (!body) return ::kavrel::testhost::answer(req, 400, body.error());
        Payload payload;
        if (req.header("Content-Type") == "application/octet-stream") {
            payload = Payload::of_bytes(std::vector<std::uint8_t>(body->begin(), body->end()));
        } else if (body->empty()) {
            // No body means a call without arguments, which the command sees as an empty object.
            payload = Payload::of_json(Json::object());
        } else {
            auto parsed = parse_call_body(*body);
            if (!parsed) return ::kavrel::testhost::answer(req, 400, "the call's body is not JSON");
            payload = std::move(*parsed);
        }
        // The reply may run on another thread, so it shares the promise. It must be called only
        // once, as a second set_value would throw.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        auto reply = [promise](Outcome o) { promise->set_value(std::move(o)); };
        // Plug-in calls come from the main window's own page, as the shell's would.
        if (name.starts_with("plugin:"))
            route_plugin_call(name, std::move(payload), PluginCaller{"main", true}, std::move(reply));
        else
            dispatcher->invoke(name, std::move(payload), std::move(reply));
        Outcome outcome = future.get();
        if (!outcome) return ::kavrel::testhost::answer(req, 400, outcome.error());
        if (auto* bytes = std::get_if<Bytes>(&*outcome))
            return ::kavrel::testhost::answer(req, 200, std::string(bytes->data.begin(), bytes->data.end()),
                                              content_type_of(*outcome));
        ::kavrel::testhost::answer(req, 200, std::get<Json>(*outcome).dump(), content_type_of(*outcome));
    }

    // Server-sent events until the host stops or the client goes; a ping each second keeps the
    // stream alive and finds a client that has gone.
    void handle_events(http::ServerRequest& req) {
        struct Stream {
            std::shared_ptr<EventHub> hub;
            std::shared_ptr<EventHub::Subscriber> sub;
            // Tells a client that its subscription is in place before it triggers anything.
            std::string pending = ": connected\n\n";
            // The response callback holds the stream by shared pointer, so the subscription ends
            // when the last copy of that callback is dropped.
            ~Stream() { hub->unsubscribe(sub); }

            // Returning 0 ends the stream, so an idle second must still produce the ping text.
            // What does not fit stays in pending: 10000 bytes read through a 4096-byte buffer go
            // out as 4096, 4096 and 1808.
            Result<std::size_t> read(std::span<char> out) {
                if (pending.empty()) {
                    std::unique_lock lock(sub->mutex);
                    sub->cv.wait_for(lock, std::chrono::seconds(1), [&] { return !sub->frames.empty() || sub->closed; });
                    // Closing takes precedence over frames still in the queue; those are not sent.
                    if (sub->closed) return std::size_t(0);
                    if (sub->frames.empty()) pending = ": ping\n\n";
                    while (!sub->frames.empty()) {
                        pending += sub->frames.front();
                        sub->frames.pop_front();
                    }
                }
                const auto n = std::min(out.size(), pending.size());
                std::copy_n(pending.data(), n, out.data());
                pending.erase(0, n);
                return n;
            }
        };
        // Subscribing happens before the response starts, so events emitted from here on are
        // queued even if nothing has been read yet.
        auto stream = std::make_shared<Stream>(hub, hub->subscribe());
        (void)req.respond_stream(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
                                 http::UNTIL_END, [stream](std::span<char> out) { return stream->read(out); });
    }

    void handle(http::ServerRequest& req) {
        const std::string_view target = req.target();
        const auto path = target.substr(0, target.find('?'));
        const bool post = req.method() == "POST";
        if (auto call = scheme_call(req)) {
            SchemeResponse response = run_scheme(call->first, call->second);
            // Runs before the headers are moved into the reply, and needs the port this host
            // really got.
            scope_reader_cors(call->first, call->second, port, response);
            // A GET rarely carries a body; an unread one makes the connection close after this.
            (void)req.respond(http::Reply{response.status, std::move(response.headers),
                                          std::string(response.body.begin(), response.body.end())});
            return;
        }
        // The slash check sees the raw path and decoding follows, so /ipc/plugin%3Adialog%7Copen
        // arrives as "plugin:dialog|open", while /ipc/a/b is no command.
        if (post && path.starts_with("/ipc/") && path.find('/', 5) == std::string_view::npos)
            return handle_ipc(req, http::percent_decoded(path.substr(5)));
        if (req.method() == "GET" && path == "/events") return handle_events(req);
        if (options.test_events) {
            if (post && path.starts_with("/emit/") && path.find('/', 6) == std::string_view::npos) {
                auto body = req.read_body_up_to(MAX_CALL_BODY);
                // A missing or unreadable body counts as null. The false argument makes the parser
                // return a discarded value on bad JSON instead of throwing.
                auto payload = !body || body->empty() ? Json(nullptr) : Json::parse(*body, nullptr, false);
                emit_event(http::percent_decoded(path.substr(6)), payload);
                return ::kavrel::testhost::answer(req, 204);
            }
            if (req.method() == "GET" && path == "/test/opened") {
                std::lock_guard lock(opened_mutex);
                return ::kavrel::testhost::answer(req, 200, opened.dump(), "application/json");
            }
            if (post && path == "/test/choose") {
                auto body = req.read_body_up_to(MAX_CALL_BODY);
                // Locked only after the body has been read, so a slow upload does not hold up a
                // chooser call.
                std::lock_guard lock(chooser_mutex);
                chooser_answers.push_back(body ? *body : std::string());
                return ::kavrel::testhost::answer(req, 204);
            }
        }
        // Comes last because it takes any GET or HEAD path; placed earlier it would hide the
        // routes above.
        if (options.web_dir && (req.method() == "GET" || req.method() == "HEAD")) return serve_static(req, *options.web_dir);
        ::kavrel::testhost::answer(req, 404, "Not Found");
    }
};

HostServer::HostServer(HostOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // The table is filled before the dispatcher is built from it.
    register_all_commands(impl_->table);
    // The frame pushes this window setting at start; there is no window here to keep in a tray.
    impl_->table.add("set_close_to_tray", RunMode::AtOnce, [](const Args& args) -> Outcome {
        // Only checks that the argument is there and is a boolean; the value itself is not used.
        TRY(args.get<bool>("enabled"));
        return Answer(Json(nullptr));
    });
    impl_->dispatcher = std::make_unique<Dispatcher>(impl_->table, Runtime::instance());
}

HostServer::~HostServer() { stop(); }

int HostServer::start() {
    if (impl_->options.test_events) {
        // No window here: a test sees each "show the main window" as an event, in order.
        set_reveal_main([] { emit_event("test:reveal-main", nullptr); });
        // The launcher keeps this pointer, so the host must outlive the last address handed to it.
        set_url_launcher([this](const std::string& uri) -> Status {
            std::lock_guard lock(impl_->opened_mutex);
            impl_->opened.push_back(uri);
            return {};
        });
    }
    // Set before the port is bound, so events caused by the very first request already reach the
    // hub.
    set_event_sink(impl_->hub);
    http::ServerLimits limits;
    limits.max_per_client = MAX_PER_CLIENT;
    auto bound = http::Server::bind("127.0.0.1", std::uint16_t(impl_->options.port), limits);
    // No thread has been started at this point, so a later stop() has nothing to do.
    if (!bound) return -1;
    impl_->server = *bound;
    // Asked from the server, because a requested port of 0 lets the system choose.
    impl_->port = impl_->server->port();
    // The thread works on a plain pointer to Impl, which stays valid because the destructor joins
    // it through stop() first.
    impl_->thread = std::thread([impl = impl_.get()] {
        http::serve_threads(*impl->server, MAX_HANDLERS, http::Reply{503, {}, "Server busy"},
                            [impl](std::unique_ptr<http::ServerRequest> req) { impl->handle(*req); });
    });
    return impl_->port;
}

void HostServer::stop() {
    // Covers a host that never started, failed to bind or was already stopped, so the destructor
    // can call this again after an explicit stop().
    if (!impl_ || !impl_->thread.joinable()) return;
    impl_->hub->close_all();
    impl_->server->unblock();
    impl_->thread.join();
}

int HostServer::port() const { return impl_->port; }

}  // namespace kavrel::testhost
