#include "testhost/host_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "lib/dispatcher.h"
#include "lib/event_sink.h"
#include "lib/runtime.h"
#include "open_files/open_files.h"
#include "testhost/scheme_pass_server.h"
#include "plugins/opener_plugin.h"
#include "plugins/plugin_router.h"
#include "testhost/reader_cors.h"

namespace kavrel::testhost {

namespace {

// Fans emitted events out to every open /events stream.
class EventHub : public EventSink {
public:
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
            s->closed = true;
            s->cv.notify_all();
        }
    }

    void emit(std::string_view name, const Json& payload) override {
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
    auto promise = std::make_shared<std::promise<SchemeResponse>>();
    auto future = promise->get_future();
    Runtime::instance().spawn_blocking([promise, scheme, request] {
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

}  // namespace

struct HostServer::Impl {
    HostOptions options;
    SchemePassServer server{[this](const std::string& scheme, const SchemeRequest& request) {
        SchemeResponse response = run_scheme(scheme, request);
        scope_reader_cors(scheme, request, port, response);
        return response;
    }};
    CommandTable table;
    std::unique_ptr<Dispatcher> dispatcher;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    std::thread thread;
    int port = -1;
    // Test mode: the folder chooser answers with the paths a test queued (POST /test/choose).
    std::mutex chooser_mutex;
    std::deque<std::string> chooser_answers;
    // Test mode: addresses handed to the opener, in order (GET /test/opened), never launched.
    std::mutex opened_mutex;
    Json opened = Json::array();

    bool answer_chooser(const std::string& name, httplib::Response& res) {
        if (!options.test_events || name != "plugin:dialog|open") return false;
        Json answer = nullptr;
        {
            std::lock_guard lock(chooser_mutex);
            if (!chooser_answers.empty()) {
                answer = chooser_answers.front();
                chooser_answers.pop_front();
            }
        }
        res.status = 200;
        res.set_content(answer.dump(), "application/json");
        return true;
    }

    void handle_ipc(const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        if (answer_chooser(name, res)) return;
        Payload payload;
        if (req.get_header_value("Content-Type") == "application/octet-stream") {
            payload = Payload::of_bytes(std::vector<std::uint8_t>(req.body.begin(), req.body.end()));
        } else if (req.body.empty()) {
            payload = Payload::of_json(Json::object());
        } else {
            auto parsed = parse_call_body(req.body);
            if (!parsed) {
                res.status = 400;
                res.set_content("the call's body is not JSON", "text/plain; charset=utf-8");
                return;
            }
            payload = std::move(*parsed);
        }
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        auto reply = [promise](Outcome o) { promise->set_value(std::move(o)); };
        // Plug-in calls come from the main window's own page, as the shell's would.
        if (name.starts_with("plugin:"))
            route_plugin_call(name, std::move(payload), PluginCaller{"main", true}, std::move(reply));
        else
            dispatcher->invoke(name, std::move(payload), std::move(reply));
        Outcome outcome = future.get();
        if (!outcome) {
            res.status = 400;
            res.set_content(outcome.error(), "text/plain; charset=utf-8");
            return;
        }
        res.status = 200;
        if (auto* bytes = std::get_if<Bytes>(&*outcome)) {
            res.set_content(std::string(bytes->data.begin(), bytes->data.end()), content_type_of(*outcome));
        } else {
            res.set_content(std::get<Json>(*outcome).dump(), content_type_of(*outcome));
        }
    }

    void handle_events(const httplib::Request&, httplib::Response& res) {
        auto sub = hub->subscribe();
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub, first = true](size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    // Tells a client that its subscription is in place before it triggers anything.
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                std::unique_lock lock(sub->mutex);
                sub->cv.wait_for(lock, std::chrono::seconds(1), [&] { return !sub->frames.empty() || sub->closed; });
                if (sub->closed) {
                    sink.done();
                    return true;
                }
                if (sub->frames.empty()) {
                    const std::string ping = ": ping\n\n";
                    lock.unlock();
                    return sink.write(ping.data(), ping.size());
                }
                std::string out;
                while (!sub->frames.empty()) {
                    out += sub->frames.front();
                    sub->frames.pop_front();
                }
                lock.unlock();
                return sink.write(out.data(), out.size());
            },
            [this, sub](bool) { hub->unsubscribe(sub); });
    }
};

HostServer::HostServer(HostOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    register_all_commands(impl_->table);
    // The frame pushes this window setting at start; there is no window here to keep in a tray.
    impl_->table.add("set_close_to_tray", RunMode::AtOnce, [](const Args& args) -> Outcome {
        TRY(args.get<bool>("enabled"));
        return Answer(Json(nullptr));
    });
    impl_->dispatcher = std::make_unique<Dispatcher>(impl_->table, Runtime::instance());
}

HostServer::~HostServer() { stop(); }

int HostServer::start() {
    auto& s = impl_->server;
    s.new_task_queue = [] { return new httplib::ThreadPool(64); };
    s.set_keep_alive_max_count(1000000);
    s.set_tcp_nodelay(true);
    s.Post(R"(/ipc/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) { impl_->handle_ipc(req, res); });
    s.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { impl_->handle_events(req, res); });
    // GET /scheme/<name>/... never reaches the library's routing: see SchemePassServer.
    if (impl_->options.test_events) {
        s.Post(R"(/emit/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
            auto payload = req.body.empty() ? Json(nullptr) : Json::parse(req.body, nullptr, false);
            emit_event(std::string(req.matches[1]), payload);
            res.status = 204;
        });
        // No window here: a test sees each "show the main window" as an event, in order.
        set_reveal_main([] { emit_event("test:reveal-main", nullptr); });
        set_url_launcher([this](const std::string& uri) -> Status {
            std::lock_guard lock(impl_->opened_mutex);
            impl_->opened.push_back(uri);
            return {};
        });
        s.Get("/test/opened", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(impl_->opened_mutex);
            res.set_content(impl_->opened.dump(), "application/json");
        });
        s.Post("/test/choose", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(impl_->chooser_mutex);
            impl_->chooser_answers.push_back(req.body);
            res.status = 204;
        });
    }
    if (impl_->options.web_dir) s.set_mount_point("/", impl_->options.web_dir->string());

    set_event_sink(impl_->hub);
    int port = impl_->options.port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1);
    if (port < 0) return -1;
    impl_->port = port;
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    return port;
}

void HostServer::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    impl_->hub->close_all();
    impl_->server.stop();
    impl_->thread.join();
}

int HostServer::port() const { return impl_->port; }

}  // namespace kavrel::testhost
