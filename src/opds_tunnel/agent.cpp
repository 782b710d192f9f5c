// The tunnel agent: the relay connection, its reconnect schedule and its read loop.
#include <utility>  // the run time's awaitable header needs std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "lib/log.h"
#include "lib/log_info.h"
#include "lib/runtime.h"
#include "lib/strict_json.h"
#include "opds_tunnel/forward.h"
#include "opds_tunnel/opds_tunnel.h"

namespace kavrel::opds_tunnel {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// This is 16 MiB. A larger message makes the read in serve fail, which ends the connection, and
// agent_loop then connects again.
constexpr std::size_t MAX_RELAY_MESSAGE = 16 * 1024 * 1024;

// Process-wide values that run_agent copies under the mutex, so a change reaches agents started
// later and leaves a running one as it is.
struct Settings {
    std::mutex mutex;
    std::optional<std::filesystem::path> extra_ca;
    RetryClock clock;
};

Settings& settings() {
    static Settings* s = new Settings();
    return *s;
}

bool loopback_address(const asio::ip::address& a) { return a.is_loopback(); }

// Decides without a lookup: only "localhost" or a literal loopback address passes. attempt checks
// the resolved addresses as well.
bool loopback_host(const Url& url) {
    if (url.host == "localhost") return true;
    error_code ec;
    const auto a = asio::ip::make_address(url.bare_host(), ec);
    return !ec && loopback_address(a);
}

// Lets co_await put a failure into ec instead of throwing, so the caller has to test ec
// afterwards. ec is held by reference and must live until the operation completes.
auto awaitable_ec(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

}  // namespace

// Set when the agent's coroutine has finished, its connection and TLS state gone with it.
struct Ended {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
};

// State of one agent, shared by its AgentTask, its coroutines and posted handlers. Once the loop
// is spawned, aborted, retry, close_connection and tasks have no lock and belong to the strand;
// other threads reach them by posting there, as abort does.
struct AgentTask::Run {
    Run(AgentCfg c, Strand s) : cfg(std::move(c)), strand(s), retry(s) {}

    // Setting cfg.stop wakes nothing by itself and is seen at the next test. abort also cuts short
    // what is being waited for.
    bool stopped() const { return aborted || cfg.stop->load(); }

    AgentCfg cfg;
    Strand strand;
    RetryClock clock;
    std::optional<std::filesystem::path> extra_ca;
    bool aborted = false;
    asio::steady_timer retry;
    std::function<void()> close_connection;  // set while a connection is being made or is open
    std::vector<std::weak_ptr<Forward>> tasks;  // every forwarding task of this run
    std::shared_ptr<Ended> ended = std::make_shared<Ended>();
};

// Blocks the calling thread and returns false if the limit ran out first. On a thread the agent
// needs in order to finish, it would only wait out the limit.
bool AgentTask::wait_ended(std::chrono::milliseconds limit) const {
    auto& e = *run_->ended;
    std::unique_lock lock(e.mutex);
    return e.cv.wait_for(lock, limit, [&] { return e.ended; });
}

// Returns at once; wait_ended tells when the agent is really gone. The agent's coroutines run on
// the same strand, so those woken by these cancellations resume after this handler and find
// aborted set.
void AgentTask::abort() const {
    asio::post(run_->strand, [run = run_] {
        run->aborted = true;
        run->retry.cancel();
        if (run->close_connection) run->close_connection();
        for (auto& weak : run->tasks) {
            if (auto f = weak.lock()) f->cancel();
        }
        run->tasks.clear();
    });
}

namespace {

using Run = AgentTask::Run;

struct WriterEnd {
    explicit WriterEnd(Strand s) : timer(s) {}
    bool ended = false;
    asio::steady_timer timer;
};

// A websocket stream allows one write at a time, so the frames of all forwarding tasks pass
// through the outbox into this one loop. It ends when the outbox gives no more frames or a write
// fails.
template <class Ws>
asio::awaitable<void> frame_writer(std::shared_ptr<Ws> ws, std::shared_ptr<Outbox> out, std::shared_ptr<WriterEnd> end) {
    for (;;) {
        auto frame = co_await out->next();
        if (!frame) break;
        ws->binary(frame->binary);
        error_code ec;
        co_await ws->async_write(asio::buffer(frame->data), awaitable_ec(ec));
        if (ec) break;
    }
    out->close();
    end->ended = true;
    end->timer.cancel();
}

asio::awaitable<void> forward_task(std::shared_ptr<Forward> self, ForwardCtx ctx, std::shared_ptr<InFlight> table,
                                   RelayedRequest req) {
    const auto id = req.id;
    co_await handle_req(std::move(ctx), *self, std::move(req));
    // A cancel frame has already taken the entry out, and the id may by now belong to a newer
    // request whose entry must stay. After an abort, serve clears the table.
    if (self->cancelled) co_return;
    std::lock_guard lock(table->mutex);
    table->tasks.erase(id);
}

// No coroutine awaits the task, so its exception arrives in this handler. The follow-up also runs
// after a logged failure, and run_agent relies on that to mark the agent as ended.
void spawn_logged(const Strand& strand, asio::awaitable<void> task, std::function<void()> then = {}) {
    asio::co_spawn(strand, std::move(task), [then = std::move(then)](std::exception_ptr e) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                log_warn(LOG_TARGET, fmt::format("opds tunnel task failed: {}", ex.what()));
            }
        }
        if (then) then();
    });
}

// Handles one text frame. One that is not a JSON object with a known "t" is dropped and the
// connection goes on. A "req" gets a Forward and a coroutine of its own, so the read loop does not
// wait for the answer; a "cancel" stops the task stored under its id.
void on_text(Run& run, const std::shared_ptr<Outbox>& out, const std::shared_ptr<InFlight>& table,
             const tcp::endpoint& relay, std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed || !parsed->is_object()) return;
    const auto t = parsed->find("t");
    if (t == parsed->end() || !t->is_string()) return;
    if (*t == "req") {
        auto req = read_req_frame(*parsed);
        auto task = std::make_shared<Forward>(run.strand);
        {
            // Stored before the task starts, so one that ends at once still removes its entry.
            std::lock_guard lock(table->mutex);
            table->tasks[req.id] = task;
        }
        // Without this the list would grow by one entry with each request of the run.
        std::erase_if(run.tasks, [](const auto& w) { return w.expired(); });
        run.tasks.push_back(task);
        ForwardCtx ctx{out, run.cfg.local_base, run.cfg.authorization, relay.address().to_string(), relay.port()};
        spawn_logged(run.strand, forward_task(task, std::move(ctx), table, std::move(req)));
    } else if (*t == "cancel") {
        const auto id = parsed->find("id");
        if (id == parsed->end() || !id->is_string()) return;
        std::shared_ptr<Forward> task;
        {
            std::lock_guard lock(table->mutex);
            auto it = table->tasks.find(id->get<std::string>());
            // The request may have finished already and removed itself, so an unknown id is
            // nothing unusual.
            if (it == table->tasks.end()) return;
            task = std::move(it->second);
            table->tasks.erase(it);
        }
        task->cancel();
    }
}

// Runs one open connection to its end, reading here while frame_writer sends. When the read fails
// or the agent is aborted, requests in flight are cancelled, because their answers have no way
// back.
template <class Ws>
asio::awaitable<void> serve(std::shared_ptr<Ws> ws, std::shared_ptr<Run> run) {
    auto out = std::make_shared<Outbox>(run->strand);
    auto writer_end = std::make_shared<WriterEnd>(run->strand);
    auto table = std::make_shared<InFlight>();
    spawn_logged(run->strand, frame_writer(ws, out, writer_end));

    error_code peer_ec;
    const auto relay = beast::get_lowest_layer(*ws).socket().remote_endpoint(peer_ec);
    beast::flat_buffer buffer;
    for (;;) {
        error_code ec;
        co_await ws->async_read(buffer, awaitable_ec(ec));
        if (ec || run->aborted) break;
        if (ws->got_text()) {
            // A flat_buffer keeps its bytes in one piece, so a single view covers the message. The
            // view is good only until consume below, so on_text must not keep it.
            const auto data = buffer.data();
            on_text(*run, out, table, relay, std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        buffer.consume(buffer.size());
    }
    {
        std::lock_guard lock(table->mutex);
        for (auto& [id, task] : table->tasks) task->cancel();
        table->tasks.clear();
    }
    // The connection is over: nothing more can reach the relay on it.
    out->close();
    error_code ignored;
    // A write still under way fails once the socket is closed, which lets frame_writer leave its
    // loop.
    beast::get_lowest_layer(*ws).socket().close(ignored);
    if (!writer_end->ended) co_await writer_end->timer.async_wait(awaitable_ec(ignored));
}

// Takes ws through connect, TLS where the stream has it, and the websocket handshake, then serves
// it. The reference parameters live in the frame of attempt, which has to wait for this coroutine.
template <class Ws>
asio::awaitable<Status> open_and_serve(std::shared_ptr<Run> run, std::shared_ptr<Ws> ws, const Url& url,
                                       const std::string& host, const std::vector<tcp::endpoint>& endpoints) {
    auto& lowest = beast::get_lowest_layer(*ws);
    run->close_connection = [ws] { beast::get_lowest_layer(*ws).close(); };
    // Clears the hook on each way out; left in place it would keep the closed stream alive and let
    // a later abort act on it.
    struct Clear {
        Run& run;
        ~Clear() { run.close_connection = nullptr; }
    } clear{*run};

    error_code ec;
    co_await lowest.async_connect(endpoints, awaitable_ec(ec));
    if (ec) co_return fail(ec.message());
    if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
        auto& tls_stream = ws->next_layer();
        error_code host_ec;
        (void)asio::ip::make_address(host, host_ec);
        // Server name indication for names only; addresses are checked against the certificate's IP entries.
        if (host_ec && !SSL_set_tlsext_host_name(tls_stream.native_handle(), host.c_str()))
            co_return fail("could not set the TLS server name");
        // Both settings must be in place before the handshake, which is when the certificate is
        // checked against host.
        tls_stream.set_verify_mode(ssl::verify_peer);
        tls_stream.set_verify_callback(ssl::host_name_verification(host));
        co_await tls_stream.async_handshake(ssl::stream_base::client, awaitable_ec(ec));
        if (ec) co_return fail(ec.message());
    }
    auto opts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    // A relay that has silently gone away is noticed through unanswered pings.
    opts.idle_timeout = std::chrono::seconds(60);
    opts.keep_alive_pings = true;
    ws->set_option(opts);
    // The plain opening handshake: not even the library's own User-Agent.
    ws->set_option(websocket::stream_base::decorator([](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    ws->read_message_max(MAX_RELAY_MESSAGE);
    const auto host_header = url.port ? fmt::format("{}:{}", url.host, *url.port) : url.host;
    co_await ws->async_handshake(host_header, url.target(), awaitable_ec(ec));
    if (ec) co_return fail(ec.message());
    // The agent may have been stopped during the handshakes; connected then stays false.
    if (run->stopped()) co_return Status{};

    run->cfg.connected->store(true);
    log_info(LOG_TARGET, "opds tunnel connected");
    co_await serve(ws, run);
    run->cfg.connected->store(false);
    log_info(LOG_TARGET, "opds tunnel disconnected");
    co_return Status{};
}

// One connection attempt: fails when no connection could be opened, succeeds once one has been
// served to its end (or the agent was stopped meanwhile).
asio::awaitable<Status> attempt(std::shared_ptr<Run> run, const std::string& address) {
    // The address holds the account token: no message here may quote it.
    const auto url = parse_url(address);
    if (!url || (url->scheme != "ws" && url->scheme != "wss")) co_return fail("unusable relay address");
    const bool tls = url->scheme == "wss";
    if (!tls && !loopback_host(*url)) co_return fail("the relay must be reached over wss://");

    tcp::resolver resolver(run->strand);
    // The hook refers to a local variable, so it has to be cleared or replaced before this
    // coroutine ends.
    run->close_connection = [&resolver] { resolver.cancel(); };
    const auto host = url->bare_host();
    error_code ec;
    const auto found = co_await resolver.async_resolve(host, std::to_string(url->effective_port()), awaitable_ec(ec));
    run->close_connection = nullptr;
    // Tested before ec, so a lookup cut short by abort is not reported as a failure.
    if (run->stopped()) co_return Status{};
    if (ec) co_return fail(ec.message());
    std::vector<tcp::endpoint> endpoints;
    for (const auto& e : found) {
        // Plain connections stay on this machine even when a name resolves elsewhere.
        if (tls || loopback_address(e.endpoint().address())) endpoints.push_back(e.endpoint());
    }
    if (endpoints.empty()) co_return fail("the relay must be reached over wss://");

    if (!tls) {
        auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(run->strand);
        co_return co_await open_and_serve(run, ws, *url, host, endpoints);
    }
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_default_verify_paths(ec);
    // Adds to the system's certificates instead of replacing them.
    if (run->extra_ca) ctx.load_verify_file(run->extra_ca->string(), ec);
    auto ws = std::make_shared<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(run->strand, ctx);
    co_return co_await open_and_serve(run, ws, *url, host, endpoints);
}

// Connects, serves and waits until stopped. With a first delay of d, failures in a row wait d, 2d,
// 4d and so on up to MAX_RETRY_MS. A connection that was served sets the delay back, so the next
// wait is d again.
asio::awaitable<void> agent_loop(std::shared_ptr<Run> run) {
    const auto address = connection_url(run->cfg);
    std::uint64_t delay = FIRST_RETRY_MS;
    for (;;) {
        if (run->stopped()) break;
        auto result = co_await attempt(run, address);
        if (run->stopped()) break;
        if (!result) log_warn(LOG_TARGET, fmt::format("opds tunnel connect failed: {}", result.error()));
        else delay = FIRST_RETRY_MS;
        run->retry.expires_after(run->clock ? run->clock(delay) : std::chrono::milliseconds(delay));
        error_code ec;
        // abort cancels this wait. The error needs no test, because the loop checks stopped next.
        co_await run->retry.async_wait(awaitable_ec(ec));
        delay = std::min(delay * 2, MAX_RETRY_MS);
    }
}

}  // namespace

// Returns without waiting for a connection; failures to connect go to the log. The settings are
// copied before the loop is spawned, since it reads them without a lock.
AgentTask run_agent(AgentCfg cfg) {
    auto run = std::make_shared<Run>(std::move(cfg), asio::make_strand(Runtime::instance().io()));
    {
        auto& s = settings();
        std::lock_guard lock(s.mutex);
        run->extra_ca = s.extra_ca;
        run->clock = s.clock;
    }
    spawn_logged(run->strand, agent_loop(run), [ended = run->ended] {
        std::lock_guard lock(ended->mutex);
        ended->ended = true;
        ended->cv.notify_all();
    });
    return AgentTask(run);
}

void trust_extra_ca(std::optional<std::filesystem::path> file) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.extra_ca = std::move(file);
}

// An empty clock gives agents started later the normal delays again.
void set_test_retry_clock(RetryClock clock) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.clock = std::move(clock);
}

}  // namespace kavrel::opds_tunnel
