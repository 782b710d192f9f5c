#include "http/server.h"
#include "http/reason_phrase.h"
#include "http/request_parser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

namespace kavrel::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t STREAM_CHUNK = 64 * 1024;
constexpr std::size_t DRAIN_LIMIT = 8 * 1024 * 1024;  // unread body swallowed before a close
constexpr auto DRAIN_TIME = std::chrono::seconds(2);
constexpr std::size_t READER_THREADS = 32;
constexpr auto POOL_IDLE = std::chrono::seconds(10);  // a pool thread with nothing to do then ends
constexpr std::size_t SPINNERS = 2;                   // pool threads looking for a job before they sleep
constexpr auto SPIN_TIME = std::chrono::microseconds(50);
constexpr auto ACCEPT_RETRY = milliseconds(100);      // after the descriptor limit was hit
// After an answer the handler's thread waits this long for the client's next head before it hands
// the connection to the I/O pool: a client that asks again at once is served without a hop
// between threads. No place is held meanwhile.
constexpr auto NEXT_HEAD_WAIT = std::chrono::microseconds(1000);

// Half the processors, two to eight: the handlers' threads send most answers themselves.
std::size_t io_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 8);
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int poll_ms(Clock::duration left) {
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return int(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

std::optional<std::string> ip_text(const sockaddr_storage& ss, std::uint16_t& port) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
        port = ntohs(a.sin_port);
        if (!::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf)) return std::nullopt;
        return std::string(buf);
    }
    if (ss.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
        port = ntohs(a.sin6_port);
        if (!::inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf)) return std::nullopt;
        return std::string(buf);
    }
    return std::nullopt;
}

// What the descriptor limit leaves for connections, keeping room for the rest of the process.
std::size_t connections_for_descriptors() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 4096;
    const auto soft = std::size_t(rl.rlim_cur);
    return soft > 512 ? soft - 256 : std::max<std::size_t>(soft / 2, 16);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Threads started as work comes and ended after a while without it, at most `max` at once. Jobs
// beyond that wait their turn.
class WorkPool {
public:
    explicit WorkPool(std::size_t max) : shared_(std::make_shared<Shared>()) {
        shared_->max = std::max<std::size_t>(max, 1);
    }

    // False when no thread could be started and none runs to take the job.
    bool run(std::function<void()> job) {
        std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back(std::move(job));
        shared_->queued = shared_->jobs.size();
        // Spinning threads take as many jobs without being woken; a job beyond them wakes a thread.
        if (shared_->waiting > 0 && shared_->jobs.size() > shared_->spinning) shared_->cv.notify_one();
        if (shared_->waiting + shared_->spinning >= shared_->jobs.size() || shared_->threads >= shared_->max)
            return true;
        try {
            std::thread(work, shared_).detach();
            ++shared_->threads;
        } catch (const std::exception&) {
            if (shared_->threads == 0) {
                shared_->jobs.pop_back();
                shared_->queued = shared_->jobs.size();
                return false;
            }
        }
        return true;
    }

    // Whether jobs wait for a thread: a thread then takes no more than its own job's share.
    bool jobs_waiting() const { return shared_->queued.load(std::memory_order_relaxed) > 0; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> jobs;
        std::atomic<std::size_t> queued{0};  // jobs.size(), read without the lock
        std::size_t max = 1;
        std::size_t threads = 0;
        std::size_t waiting = 0;
        std::size_t spinning = 0;
    };

    static void work(std::shared_ptr<Shared> s) {
        std::unique_lock lock(s->mutex);
        for (;;) {
            while (!s->jobs.empty()) {
                auto job = std::move(s->jobs.front());
                s->jobs.pop_front();
                s->queued = s->jobs.size();
                lock.unlock();
                job();
                job = nullptr;
                lock.lock();
            }
            // A thread that just finished looks for the next job for a few microseconds before it
            // sleeps: requests that follow closely then cost no wake-up and no context switch on
            // either side. Few threads spin at once, and only right after a job.
            if (s->spinning < SPINNERS) {
                ++s->spinning;
                lock.unlock();
                const auto until = Clock::now() + SPIN_TIME;
                while (s->queued.load(std::memory_order_acquire) == 0 && Clock::now() < until) {
                    for (int i = 0; i < 64; ++i) cpu_relax();
                }
                lock.lock();
                --s->spinning;
                if (!s->jobs.empty()) continue;
            }
            ++s->waiting;
            const bool woken = s->cv.wait_for(lock, POOL_IDLE, [&] { return !s->jobs.empty(); });
            --s->waiting;
            if (!woken) {
                --s->threads;
                return;
            }
        }
    }

    std::shared_ptr<Shared> shared_;
};

}  // namespace

struct Connection;

// What `serve_threads` installs: complete request heads then go to its handler pool.
struct Handling {
    Handling(std::size_t max, Reply b, std::function<void(std::unique_ptr<ServerRequest>)> h)
        : max_in_flight(max), busy(std::move(b)), handler(std::move(h)), pool(max) {}
    std::size_t max_in_flight;
    Reply busy;
    std::function<void(std::unique_ptr<ServerRequest>)> handler;
    std::atomic<std::size_t> in_flight{0};
    WorkPool pool;
};

// Takes a place or answers busy. The place is given back when the handler returns, before its
// connection reads again, so a kept-alive client never finds its own finished request still
// holding one.
void start_handling(const std::shared_ptr<Handling>& handling, std::shared_ptr<ServerRequest::State> state);
// Gives a request back to its connection's strand, which sends its answer or closes.
void hand_back(std::shared_ptr<ServerRequest::State> state);

struct Server::Impl {
    std::size_t threads = io_threads();
    asio::io_context ioc{int(threads)};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{ioc.get_executor()};
    std::optional<asio::posix::stream_descriptor> listener;
    std::optional<asio::steady_timer> accept_retry;
    std::uint16_t port = 0;
    ServerLimits limits;
    std::size_t max_connections = 0;
    WorkPool readers{READER_THREADS};

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::unique_ptr<ServerRequest>> queue;
    std::shared_ptr<Handling> handling;  // set by serve_threads; requests then skip the queue
    std::atomic<bool> unblocked{false};  // set under `mutex`

    // Open connections, in total and per client address, and the ones waiting for a request,
    // longest waiting first. Guarded by `slots_mutex`.
    std::mutex slots_mutex;
    std::size_t connections = 0;
    std::unordered_map<std::string, std::size_t> per_client;
    // Connections waiting for a request head; `evictable` once one has been answered and no byte
    // of the next has come: those are closed first when places run out.
    struct Waiting {
        std::weak_ptr<Connection> conn;
        bool evictable = false;
    };
    std::list<Waiting> idle;

    bool is_unblocked() const { return unblocked.load(); }

    enum class Slot { Taken, ClientFull, Full };
    // `over_total`: a place was just made by closing an idle connection, whose own place comes
    // back once its strand has run.
    Slot take_slot(const std::string& key, bool over_total = false) {
        std::lock_guard lock(slots_mutex);
        const auto mine = per_client.find(key);
        if (mine != per_client.end() && mine->second >= limits.max_per_client) return Slot::ClientFull;
        if (connections >= max_connections && !over_total) return Slot::Full;
        ++per_client[key];
        ++connections;
        return Slot::Taken;
    }

    // A place for a new connection, made by closing the longest idle one when the total is reached.
    bool place_for(const std::string& key) {
        auto slot = take_slot(key);
        if (slot == Slot::Full && close_oldest_idle()) slot = take_slot(key, true);
        return slot == Slot::Taken;
    }

    void give_back_slot(const std::string& key) {
        std::lock_guard lock(slots_mutex);
        --connections;
        if (auto it = per_client.find(key); it != per_client.end() && --it->second == 0) per_client.erase(it);
    }

    // Closes the connection that has waited longest for a request; false when none waits.
    bool close_oldest_idle();
    void close_idle();
};

// One connection. It lives on its strand; between a complete head and the handler's end the
// handler's thread owns it (input, parser, socket reads), and the strand leaves it alone.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(std::shared_ptr<Server::Impl> s, int fd, std::optional<std::string> ip_, std::uint16_t port_, std::string key_)
        : server(std::move(s)),
          strand(asio::make_strand(server->ioc)),
          socket(strand, fd),
          fd(fd),
          timer(strand),
          ip(std::move(ip_)),
          port(port_),
          key(std::move(key_)) {}

    ~Connection() {
        mark_idle(false);
        error_code ignored;
        if (registered) socket.close(ignored);
        else if (!closed) ::close(fd);
        server->give_back_slot(key);
    }

    std::shared_ptr<Server::Impl> server;
    asio::strand<asio::io_context::executor_type> strand;
    asio::posix::stream_descriptor socket;
    // The socket's descriptor. While a handler's thread owns the connection it is out of the I/O
    // pool's poll set (`registered` false), so the bytes that come and go on it wake no I/O thread.
    const int fd;
    bool registered = true;
    asio::steady_timer timer;
    std::optional<std::string> ip;
    std::uint16_t port = 0;
    std::string key;
    std::string input;  // bytes read and not yet parsed
    std::array<char, 1024> first_bytes;  // what a wait for a head reads first; most heads fit
    bool closed = false;
    bool waiting_head = false;  // between answers, before a complete head
    bool first_request = true;
    std::optional<Clock::time_point> head_deadline;
    std::optional<std::list<Server::Impl::Waiting>::iterator> idle_entry;

    // The answer being sent.
    std::shared_ptr<ServerRequest::State> request;
    // What is left to send of the head and body: `out`, then `out_body` or `out_shared`, from
    // `out_at` on.
    std::string out;
    std::string out_body;
    std::shared_ptr<const std::string> out_shared;
    std::size_t out_at = 0;
    int file = -1;
    std::uint64_t file_at = 0, file_left = 0;
    BodyReader reader;
    std::uint64_t stream_left = 0;
    std::vector<char> chunk;
    bool pulling = false;
    bool close_after = false;
    bool drain_after = false;
    // The rate window of this answer: opened at its first wait on the client, it counts what the
    // client took (sent and no longer queued in the socket), not what the socket took.
    std::optional<Clock::time_point> window_start;
    std::uint64_t window_bytes = 0;  // sent in this answer so far
    std::uint64_t window_taken = 0;  // taken by the client when the window opened
    bool waiting_write = false;
    // Counts the timer's settings: an expiry already queued when the timer was stopped or set
    // again (cancelling it then is too late) finds another number and does nothing.
    std::atomic<std::uint64_t> timer_setting{0};

    std::uint64_t taken() {
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
        return window_bytes - std::min<std::uint64_t>(window_bytes, std::uint64_t(queued));
    }

    void start() { read_head(); }
    void read_head();
    void wait_readable();
    void on_readable();
    void dispatch();
    void handler_done();
    bool take_answer();
    enum class Step { Sent, Done, Wait, Failed, Pull };
    Step send_step();
    void send_more();
    std::shared_ptr<ServerRequest::State> answer_here(Handling& handling);
    void resume_head();
    void bad_request();
    void wait_writable();
    void pull();
    void answer_done();
    void drain();
    void arm_timer(Clock::time_point at, void (Connection::*on_expiry)());
    void stop_timer();
    void head_timed_out() { close(); }
    std::string_view body_bytes() const { return out_shared ? std::string_view(*out_shared) : std::string_view(out_body); }
    std::size_t bytes_left() const { return out.size() + body_bytes().size() - out_at; }
    void clear_bytes() {
        out.clear();
        out_body.clear();
        out_shared.reset();
        out_at = 0;
    }
    void window_check();
    void mark_idle(bool waiting, bool evictable = false);
    void let_socket_go();
    bool take_socket_back();
    void close();
    void reset();
    // For closes decided elsewhere: a connection whose request has meanwhile come is left alone,
    // since its handler may be reading from the socket.
    void close_if_waiting() {
        if (waiting_head) close();
    }
};

// A request: its connection, parser and answer.
struct ServerRequest::State {
    std::shared_ptr<Connection> conn;
    RequestParser parser;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;  // keeps the I/O pool up
    bool continue_sent = false;
    bool broken = false;  // a read failed: the connection cannot be reused
    bool answered = false;
    bool handed_over = false;  // the strand has the request back
    // Set while the handler pool runs this request: whichever of the pool's job and the request's
    // end comes second hands the request back, so its answer goes out only once the place is free.
    bool pool_hold = false;
    std::atomic<bool> let_go{false};

    // The answer, kept until the handler lets go of the request.
    std::string head;
    std::string body;
    std::shared_ptr<const std::string> shared_body;  // in place of `body`
    int file = -1;
    std::uint64_t file_offset = 0, file_length = 0;
    BodyReader reader;
    std::uint64_t stream_length = 0;
    bool close = false;

    ~State() { close_fd(file); }

    const std::string* header(std::string_view name) const {
        for (const auto& [k, v] : parser.fields)
            if (iequals(k, name)) return &v;
        return nullptr;
    }

    // Blocking reads for a handler, on its own thread; false on end, error or time-out.
    bool fill() {
        const int fd = conn->fd;
        const auto until = Clock::now() + conn->server->limits.body_timeout;
        for (;;) {
            // Straight into the input, without a buffer of its own to copy from. The length held
            // is taken before: GCC 12's resize_and_overwrite can pass a larger size than asked.
            ssize_t n = 0;
            const std::size_t had = conn->input.size();
            conn->input.resize_and_overwrite(had + READ_CHUNK, [&](char* p, std::size_t) {
                n = ::recv(fd, p + had, READ_CHUNK, MSG_DONTWAIT);
                return had + std::size_t(std::max<ssize_t>(n, 0));
            });
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, poll_ms(left)) < 0 && errno != EINTR) return false;
        }
    }

    bool send_now(std::string_view bytes) {
        const int fd = conn->fd;
        const auto until = Clock::now() + conn->server->limits.body_timeout;
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(std::size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, poll_ms(left)) < 0 && errno != EINTR) return false;
        }
        return true;
    }
};

namespace {

using State = ServerRequest::State;

// Server of this process by port, for in-process hand-overs.
struct Registry {
    std::mutex mutex;
    std::map<std::uint16_t, std::weak_ptr<Server>> servers;
};

Registry& registry() {
    static auto* r = new Registry();  // lives as long as the process
    return *r;
}

std::string head_of(int status, const std::vector<Header>& headers, std::uint64_t length, bool close) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_phrase(status));
    bool has_length = length == UNTIL_END;  // the end of the connection ends the body
    for (const auto& [k, v] : headers) {
        if (iequals(k, "Content-Length")) has_length = true;
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    const bool bodiless = status == 204 || status == 304 || status < 200;
    if (!has_length && !bodiless) out += fmt::format("Content-Length: {}\r\n", length);
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

// Whether the connection ends after this answer.
bool closes_after(State& c, const std::vector<Header>& headers) {
    bool close = !c.parser.keep_alive() || !c.parser.is_done() || c.conn->server->is_unblocked();
    for (const auto& [k, v] : headers)
        if (iequals(k, "Connection") && iequals(v, "close")) close = true;
    return close;
}

bool bodiless_answer(const State& c, int status) {
    return c.parser.method == "HEAD" || status == 204 || status == 304 || status < 200;
}

}  // namespace

void start_handling(const std::shared_ptr<Handling>& handling, std::shared_ptr<State> state) {
    auto& h = *handling;
    if (h.in_flight.fetch_add(1) < h.max_in_flight) {
        state->pool_hold = true;
        auto job = [handling, state]() mutable {
            while (state) {
                auto kept = state;
                handling->handler(std::make_unique<ServerRequest>(std::move(state)));
                handling->in_flight.fetch_sub(1);
                // Still held by the handler elsewhere: its end hands it back.
                if (!kept->let_go.exchange(true)) return;
                kept->handed_over = true;
                auto conn = kept->conn;
                conn->request = std::move(kept);
                state = conn->answer_here(*handling);
            }
        };
        if (h.pool.run(std::move(job))) return;
        state->pool_hold = false;  // the job never ran: this answer goes out as any other
    }
    h.in_flight.fetch_sub(1);
    ServerRequest req(std::move(state));
    (void)req.respond(h.busy);
}

void Connection::mark_idle(bool waiting, bool evictable) {
    std::lock_guard lock(server->slots_mutex);
    if (waiting && !idle_entry) {
        idle_entry = server->idle.insert(server->idle.end(), {weak_from_this(), evictable});
    } else if (waiting) {
        (*idle_entry)->evictable = evictable;
    } else if (idle_entry) {
        server->idle.erase(*idle_entry);
        idle_entry.reset();
    }
}

void Connection::close() {
    if (closed) return;
    closed = true;
    mark_idle(false);
    error_code ignored;
    stop_timer();
    if (registered) socket.close(ignored);
    else ::close(fd);
    registered = true;  // nothing left for the destructor to close
    if (!pulling) reader = nullptr;  // else the reader pool still calls it; let go of it there
    close_fd(file);
    request.reset();
}

// Closes without sending what is still queued: a client given up on for its rate would
// otherwise go on receiving the socket's buffer.
void Connection::reset() {
    if (closed) return;
    linger off{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    close();
}

void Connection::arm_timer(Clock::time_point at, void (Connection::*on_expiry)()) {
    const auto setting = ++timer_setting;
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this(), on_expiry, setting](error_code ec) {
        if (ec || self->timer_setting != setting || self->closed) return;
        ((*self).*on_expiry)();
    });
}

void Connection::stop_timer() {
    ++timer_setting;
    timer.cancel();
}

// Waiting for the first byte of a request is bounded by the idle time-out (for the first request
// by the head deadline from the connection's start); once a byte came the whole head must follow
// within the head deadline.
void Connection::read_head() {
    if (closed) return;
    if (server->is_unblocked()) return close();
    auto state = std::make_shared<State>();
    state->conn = shared_from_this();
    request = std::move(state);
    if (first_request) head_deadline = Clock::now() + server->limits.head_deadline;
    if (!input.empty() && !head_deadline) head_deadline = Clock::now() + server->limits.head_deadline;
    on_readable();
}

// The wait is a read: asio tries it at once when bytes came while no wait was queued. A bare wait
// queued after such bytes would miss them (the reactor's notice came and went), leaving a request
// that was sent unanswered.
void Connection::wait_readable() {
    waiting_head = true;
    mark_idle(true, input.empty() && !first_request);
    arm_timer(head_deadline ? *head_deadline : Clock::now() + server->limits.idle_timeout, &Connection::head_timed_out);
    socket.async_read_some(asio::buffer(first_bytes), [self = shared_from_this()](error_code ec, std::size_t n) {
        if (self->closed) return;
        if (ec) return self->close();
        self->input.append(self->first_bytes.data(), n);
        if (!self->head_deadline) self->head_deadline = Clock::now() + self->server->limits.head_deadline;
        // A full buffer: more of the head may be there, taken now rather than after another wait.
        while (n == self->first_bytes.size()) {
            char buf[READ_CHUNK];
            const ssize_t got = ::recv(self->fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got > 0) self->input.append(buf, std::size_t(got));
            if (got < 0 && errno == EINTR) continue;
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return self->close();
            break;
        }
        self->on_readable();
    });
}

void Connection::on_readable() {
    auto& parser = request->parser;
    while (!input.empty()) {
        const auto step = parse_step(parser, input);
        if (step == ParseStep::Malformed) return bad_request();
        if (step == ParseStep::NeedMore) break;
        if (parser.is_header_done()) return dispatch();
    }
    wait_readable();
}

void Connection::bad_request() {
    waiting_head = false;
    mark_idle(false);
    stop_timer();
    clear_bytes();
    out = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    close_after = true;
    drain_after = false;
    send_more();
}

// A head the handler's thread began to read, carried on here.
void Connection::resume_head() {
    if (closed) return;
    if (server->is_unblocked()) return close();
    if (!input.empty() && !head_deadline) head_deadline = Clock::now() + server->limits.head_deadline;
    on_readable();
}

void Connection::let_socket_go() {
    if (!registered) return;
    (void)socket.release();
    registered = false;
}

// Back on the strand from a handler's thread; false when the socket could not be polled again.
bool Connection::take_socket_back() {
    if (registered || closed) return true;
    error_code ec;
    socket.assign(fd, ec);
    if (ec) return false;
    registered = true;
    return true;
}

void Connection::dispatch() {
    waiting_head = false;
    mark_idle(false);
    stop_timer();
    first_request = false;
    head_deadline.reset();
    auto state = std::move(request);
    state->work.emplace(server->ioc.get_executor());
    let_socket_go();
    std::shared_ptr<Handling> handling;
    {
        std::lock_guard lock(server->mutex);
        if (server->unblocked) return close();
        handling = server->handling;
        if (!handling) {
            server->queue.push_back(std::make_unique<ServerRequest>(state));
            server->cv.notify_one();
            return;
        }
    }
    start_handling(handling, std::move(state));
}

// On the strand, once the handler let go of the request: the answer goes out, or the connection
// closes when there is none.
void Connection::handler_done() {
    if (closed) {
        request.reset();  // it holds this connection
        return;
    }
    if (!take_socket_back()) return close();
    if (!take_answer()) return close();
    send_more();
}

// The handler's answer, made the connection's to send; false when there is none.
bool Connection::take_answer() {
    auto& s = *request;
    if (!s.answered || s.head.empty()) return false;
    out = std::move(s.head);
    out_body = std::move(s.body);
    out_shared = std::move(s.shared_body);
    out_at = 0;
    file = std::exchange(s.file, -1);
    file_at = s.file_offset;
    file_left = file >= 0 ? s.file_length : 0;
    reader = std::move(s.reader);
    stream_left = reader ? s.stream_length : 0;
    close_after = s.close || s.broken;
    drain_after = s.close && !s.broken && !s.parser.is_done();
    window_start.reset();
    window_bytes = 0;
    return true;
}

// The SIGPIPE a failed sendfile raised is pending on this thread (it is blocked there): taken
// back so it is never delivered later.
static void take_back_sigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec none{0, 0};
    const int saved = errno;
    while (::sigtimedwait(&pipe, nullptr, &none) > 0) {
    }
    errno = saved;
}

// Sends what it can without waiting; a full socket is waited on, and a client that takes less
// than the minimum rate over a window of waiting (counted across the whole answer) is given up
// on. What the socket took before the first wait says nothing of the client: the window starts
// there.
void Connection::send_more() {
    if (closed) return;
    for (;;) {
        switch (send_step()) {
            case Step::Sent: continue;
            case Step::Done: return answer_done();
            case Step::Wait: return wait_writable();
            case Step::Failed: return close();
            case Step::Pull: return pull();
        }
    }
}

// One call of what sends the answer, without waiting.
Connection::Step Connection::send_step() {
    ssize_t n = 0;
    if (bytes_left() > 0) {
        const bool more = file_left > 0 || stream_left > 0;
        const auto body = body_bytes();
        iovec parts[2];
        int count = 0;
        if (out_at < out.size()) parts[count++] = {out.data() + out_at, out.size() - out_at};
        const std::size_t body_at = out_at > out.size() ? out_at - out.size() : 0;
        if (body_at < body.size()) parts[count++] = {const_cast<char*>(body.data()) + body_at, body.size() - body_at};
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = std::size_t(count);
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (n > 0) out_at += std::size_t(n);
        if (bytes_left() == 0) clear_bytes();
    } else if (file_left > 0) {
        off_t at = off_t(file_at);
        n = ::sendfile(fd, file, &at, std::size_t(std::min<std::uint64_t>(file_left, 1u << 30)));
        if (n == 0) return Step::Failed;  // the file is shorter than announced
        if (n < 0 && errno == EPIPE) take_back_sigpipe();
        if (n > 0) {
            file_at += std::uint64_t(n);
            file_left -= std::uint64_t(n);
        }
    } else if (stream_left > 0) {
        return Step::Pull;
    } else {
        return Step::Done;
    }
    if (n > 0) {
        window_bytes += std::uint64_t(n);
        return Step::Sent;
    }
    if (errno == EINTR) return Step::Sent;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Step::Failed;
    return Step::Wait;
}

// On the handler's thread, which still owns the connection: sends what goes out at once and, when
// the client asks again soon, reads the next head. Returns that request when it got a place, for
// this thread to handle; otherwise the connection goes back to its strand.
std::shared_ptr<State> Connection::answer_here(Handling& handling) {
    auto self = shared_from_this();
    const auto to_strand = [&](void (Connection::*next)()) {
        asio::post(strand, [self, next] {
            if (!self->take_socket_back()) return self->close();
            ((*self).*next)();
        });
        return nullptr;
    };
    if (!take_answer()) return to_strand(&Connection::close);
    Step step = Step::Sent;
    {
        // sendfile raises SIGPIPE for a client gone away; it must not reach the process.
        sigset_t pipe, old;
        const bool has_file = file_left > 0;
        if (has_file) {
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
        }
        while (step == Step::Sent) step = send_step();
        if (has_file) ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (step == Step::Failed) return to_strand(&Connection::close);
    if (step != Step::Done || close_after || drain_after || server->is_unblocked()) return to_strand(&Connection::send_more);
    reader = nullptr;
    close_fd(file);
    request.reset();
    window_start.reset();
    // While others wait for a handler's thread, this one goes back to them rather than to this
    // client.
    const bool others_wait = handling.pool.jobs_waiting();
    if (input.empty() && !others_wait) {
        pollfd p{fd, POLLIN, 0};
        const timespec wait{0, std::chrono::duration_cast<std::chrono::nanoseconds>(NEXT_HEAD_WAIT).count()};
        if (::ppoll(&p, 1, &wait, nullptr) == 1) {
            char buf[READ_CHUNK];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) input.append(buf, std::size_t(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return to_strand(&Connection::close);
        }
    }
    if (input.empty()) return to_strand(&Connection::read_head);
    auto next = std::make_shared<State>();
    next->conn = self;
    while (!input.empty() && !next->parser.is_header_done()) {
        const auto parsed = parse_step(next->parser, input);
        if (parsed == ParseStep::Malformed) return to_strand(&Connection::bad_request);
        if (parsed == ParseStep::NeedMore) break;
    }
    request = std::move(next);
    if (!request->parser.is_header_done()) return to_strand(&Connection::resume_head);
    // A head complete on this thread: handled here when a place is free, else the strand decides.
    if (others_wait || server->is_unblocked()) return to_strand(&Connection::dispatch);
    if (handling.in_flight.fetch_add(1) >= handling.max_in_flight) {
        handling.in_flight.fetch_sub(1);
        return to_strand(&Connection::dispatch);
    }
    head_deadline.reset();
    auto state = std::move(request);
    state->work.emplace(server->ioc.get_executor());
    state->pool_hold = true;
    return state;
}

void Connection::wait_writable() {
    const auto window = std::max(server->limits.send_rate_window, milliseconds(1));
    if (!window_start) {
        window_start = Clock::now();
        window_taken = taken();
        arm_timer(*window_start + window, &Connection::window_check);
    }
    waiting_write = true;
    socket.async_wait(asio::posix::stream_descriptor::wait_write, [self = shared_from_this()](error_code ec) {
        self->waiting_write = false;
        if (self->closed) return;
        if (ec && ec != asio::error::operation_aborted) return self->close();
        self->send_more();
    });
    // Room that came between the full send and the wait queued above would never wake it: look
    // once more, and end the wait when there is.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1) {
        error_code ignored;
        socket.cancel(ignored);
    }
}

// At the end of each window of this answer: enough taken, or the answer is dropped. A window in
// which the server itself kept the client waiting (a slow chunk source) is not held against it.
void Connection::window_check() {
    const auto window = std::max(server->limits.send_rate_window, milliseconds(1));
    const auto needed = std::uint64_t(server->limits.min_send_rate) * std::uint64_t(window.count()) / 1000;
    const auto now_taken = taken();
    if (waiting_write && now_taken - std::min(now_taken, window_taken) < needed) return reset();
    window_start = Clock::now();
    window_taken = now_taken;
    arm_timer(*window_start + window, &Connection::window_check);
}

// The next chunk of a streamed answer, read on the reader pool so a slow source never holds an
// I/O thread.
void Connection::pull() {
    if (pulling) return;
    pulling = true;
    chunk.resize(std::size_t(std::min<std::uint64_t>(stream_left, STREAM_CHUNK)));
    auto job = [self = shared_from_this(), work = asio::make_work_guard(server->ioc)] {
        auto got = self->reader(std::span<char>(self->chunk.data(), self->chunk.size()));
        asio::post(self->strand, [self, got = std::move(got)] {
            self->pulling = false;
            if (self->closed) {
                self->reader = nullptr;
                return;
            }
            const bool open_ended = self->stream_left == UNTIL_END;
            if (open_ended && got && *got == 0) {
                self->stream_left = 0;
                return self->send_more();
            }
            if (!got || *got == 0 || *got > self->chunk.size()) return self->close();
            if (!open_ended) self->stream_left -= *got;
            self->clear_bytes();
            self->out.assign(self->chunk.data(), *got);
            if (self->stream_left == 0) {
                self->chunk.clear();
                self->chunk.shrink_to_fit();
            }
            self->send_more();
        });
    };
    if (!server->readers.run(std::move(job))) {
        pulling = false;
        close();
    }
}

void Connection::answer_done() {
    stop_timer();
    clear_bytes();
    reader = nullptr;
    close_fd(file);
    request.reset();
    window_start.reset();
    if (drain_after) return drain();
    if (close_after || server->is_unblocked()) return close();
    read_head();
}

// Swallows what is left of an unread body for a moment, so the client sees the answer rather than
// a reset, then closes.
void Connection::drain() {
    ::shutdown(fd, SHUT_WR);
    drain_after = false;
    window_bytes = 0;  // counts what was swallowed
    arm_timer(Clock::now() + DRAIN_TIME, &Connection::head_timed_out);
    struct Step {
        static void next(std::shared_ptr<Connection> self) {
            self->socket.async_wait(asio::posix::stream_descriptor::wait_read, [self](error_code ec) {
                if (self->closed) return;
                if (ec) return self->close();
                char buf[READ_CHUNK];
                ssize_t n = ::recv(self->fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return next(self);
                if (n <= 0) return self->close();
                self->window_bytes += std::uint64_t(n);
                if (self->window_bytes >= DRAIN_LIMIT) return self->close();
                next(self);
            });
        }
    };
    Step::next(shared_from_this());
}

bool Server::Impl::close_oldest_idle() {
    std::shared_ptr<Connection> oldest;
    {
        std::lock_guard lock(slots_mutex);
        for (auto it = idle.begin(); it != idle.end() && !oldest;) {
            if (!it->evictable) {
                ++it;
                continue;
            }
            oldest = it->conn.lock();
            if (oldest) oldest->idle_entry.reset();
            it = idle.erase(it);
        }
    }
    if (!oldest) return false;
    asio::post(oldest->strand, [oldest] { oldest->close_if_waiting(); });
    return true;
}

void Server::Impl::close_idle() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(slots_mutex);
        for (auto& w : idle)
            if (auto c = w.conn.lock()) all.push_back(std::move(c));
    }
    for (auto& c : all) asio::post(c->strand, [c] { c->close_if_waiting(); });
}

namespace {

std::shared_ptr<Connection> make_connection(const std::shared_ptr<Server::Impl>& server, int fd,
                                            std::optional<std::string> ip, std::uint16_t port, const std::string& key) {
    try {
        auto conn = std::make_shared<Connection>(server, fd, std::move(ip), port, key);
        asio::post(conn->strand, [conn] { conn->start(); });
        return conn;
    } catch (const std::exception&) {
        server->give_back_slot(key);
        ::close(fd);
        return nullptr;
    }
}

void accept_loop(std::shared_ptr<Server::Impl> server);

void accept_later(std::shared_ptr<Server::Impl> server) {
    server->accept_retry->expires_after(ACCEPT_RETRY);
    server->accept_retry->async_wait([server](error_code ec) {
        if (!ec) accept_loop(server);
    });
}

// Takes every pending connection; false when out of descriptors, so the next try waits a moment.
bool accept_ready(const std::shared_ptr<Server::Impl>& server) {
    for (;;) {
        if (server->is_unblocked() || !server->listener) return true;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(server->listener->native_handle(), reinterpret_cast<sockaddr*>(&ss), &len,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the longest idle connection makes room for the next try.
                server->close_oldest_idle();
                return false;
            }
            return true;
        }
        std::uint16_t port = 0;
        auto ip = ip_text(ss, port);
        std::string key = ip.value_or("");
        if (!server->place_for(key)) {
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        make_connection(server, fd, std::move(ip), port, key);
    }
}

void accept_loop(std::shared_ptr<Server::Impl> server) {
    if (!server->listener || server->is_unblocked()) return;
    server->listener->async_wait(asio::posix::stream_descriptor::wait_read, [server](error_code ec) {
        if (ec) return;
        if (accept_ready(server)) return accept_loop(server);
        accept_later(server);
    });
}

}  // namespace

ServerRequest::ServerRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

void hand_back(std::shared_ptr<ServerRequest::State> state) {
    if (state->handed_over) return;
    state->handed_over = true;
    auto conn = state->conn;
    asio::post(conn->strand, [conn, state = std::move(state)]() mutable {
        conn->request = std::move(state);
        conn->handler_done();
    });
}

ServerRequest::~ServerRequest() {
    if (!state_ || state_->handed_over) return;
    // Still in the pool's job: the job hands it back once the place is given back.
    if (state_->pool_hold && !state_->let_go.exchange(true)) return;
    hand_back(std::move(state_));
}

const std::string& ServerRequest::method() const { return state_->parser.method; }
const std::string& ServerRequest::target() const { return state_->parser.target; }
const std::vector<Header>& ServerRequest::headers() const { return state_->parser.fields; }
const std::optional<std::string>& ServerRequest::remote_ip() const { return state_->conn->ip; }
std::uint16_t ServerRequest::remote_port() const { return state_->conn->port; }
bool ServerRequest::answered() const { return state_->answered; }

std::optional<std::string_view> ServerRequest::header(std::string_view name) const {
    if (const auto* v = state_->header(name)) return std::string_view(*v);
    return std::nullopt;
}

Result<std::size_t> ServerRequest::read_body(std::span<char> out) {
    auto& c = *state_;
    if (c.answered) return fail("the request was already answered");
    while (c.parser.pending.empty() && !c.parser.is_done()) {
        if (!c.continue_sent) {
            c.continue_sent = true;
            if (const auto* expect = c.header("Expect"); expect && iequals(*expect, "100-continue")) {
                if (!c.send_now("HTTP/1.1 100 Continue\r\n\r\n")) {
                    c.broken = true;
                    return fail("the client did not take the interim answer");
                }
            }
        }
        auto& input = c.conn->input;
        if (!input.empty()) {
            std::string error;
            const auto step = parse_step(c.parser, input, &error);
            if (step == ParseStep::Malformed) {
                c.broken = true;
                return fail(error);
            }
            if (step == ParseStep::Progress || !c.parser.pending.empty() || c.parser.is_done()) continue;
        }
        if (!c.fill()) {
            c.broken = true;
            return fail("the connection closed before the body ended");
        }
    }
    std::size_t n = std::min(out.size(), c.parser.pending.size());
    std::memcpy(out.data(), c.parser.pending.data(), n);
    c.parser.pending.erase(0, n);
    return n;
}

Result<std::string> ServerRequest::read_body_up_to(std::size_t limit) {
    std::string body;
    char buf[16 * 1024];
    while (body.size() < limit) {
        std::size_t want = std::min(sizeof buf, limit - body.size());
        auto n = TRY(read_body(std::span<char>(buf, want)));
        if (n == 0) break;
        body.append(buf, n);
    }
    return body;
}

Status ServerRequest::respond(const Reply& reply) { return respond(Reply(reply)); }

Status ServerRequest::respond(Reply&& reply) {
    auto& c = *state_;
    if (c.answered) return fail("the request was already answered");
    c.answered = true;
    c.close = closes_after(c, reply.headers);
    c.head = head_of(reply.status, reply.headers, reply.body.size(), c.close);
    if (!bodiless_answer(c, reply.status)) c.body = std::move(reply.body);
    return {};
}

Status ServerRequest::respond_shared(int status, const std::vector<Header>& headers,
                                     std::shared_ptr<const std::string> body) {
    auto& c = *state_;
    if (c.answered) return fail("the request was already answered");
    c.answered = true;
    c.close = closes_after(c, headers);
    c.head = head_of(status, headers, body ? body->size() : 0, c.close);
    if (!bodiless_answer(c, status) && body && !body->empty()) c.shared_body = std::move(body);
    return {};
}

Status ServerRequest::respond_stream(int status, const std::vector<Header>& headers, std::uint64_t length,
                                     BodyReader reader) {
    auto& c = *state_;
    if (c.answered) return fail("the request was already answered");
    c.answered = true;
    c.close = closes_after(c, headers) || length == UNTIL_END;
    c.head = head_of(status, headers, length, c.close);
    if (!bodiless_answer(c, status) && length > 0) {
        c.reader = std::move(reader);
        c.stream_length = length;
    }
    return {};
}

Status ServerRequest::respond_file(int status, const std::vector<Header>& headers, int fd, std::uint64_t offset,
                                   std::uint64_t length) {
    auto& c = *state_;
    if (c.answered) {
        close_fd(fd);
        return fail("the request was already answered");
    }
    c.answered = true;
    c.close = closes_after(c, headers);
    c.head = head_of(status, headers, length, c.close);
    if (!bodiless_answer(c, status) && length > 0) {
        c.file = fd;
        c.file_offset = offset;
        c.file_length = length;
    } else {
        close_fd(fd);
    }
    return {};
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { unblock(); }

Result<std::shared_ptr<Server>> Server::bind(const std::string& address, std::uint16_t port,
                                             const ServerLimits& limits) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
        return fail(fmt::format("{}: {}", address, ::gai_strerror(rc)));
    auto impl = std::make_shared<Impl>();
    impl->limits = limits;
    impl->max_connections = limits.max_connections ? limits.max_connections : connections_for_descriptors();
    int listen_fd = -1;
    std::string error;
    for (auto* ai = found; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            error = std::strerror(errno);
            ::close(fd);
            continue;
        }
        listen_fd = fd;
        break;
    }
    ::freeaddrinfo(found);
    if (listen_fd < 0) return fail(fmt::format("{}:{}: {}", address, port, error));
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        ::close(listen_fd);
        return fail(std::strerror(errno));
    }
    (void)ip_text(ss, impl->port);
    impl->listener.emplace(impl->ioc, listen_fd);
    impl->accept_retry.emplace(impl->ioc);
    accept_loop(impl);
    try {
        for (std::size_t i = 0; i < impl->threads; ++i)
            std::thread([impl] {
                // sendfile has no MSG_NOSIGNAL: a client gone away would raise SIGPIPE, which kills
                // the process unless ignored. It stays blocked on the threads that send answers
                // (and is taken back where a send failed), so the process's own handling of
                // SIGPIPE, and what its children inherit, are left alone.
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                impl->ioc.run();
            }).detach();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    auto server = std::shared_ptr<Server>(new Server(std::move(impl)));
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.servers[server->port()] = server;
    }
    return server;
}

std::uint16_t Server::port() const { return impl_->port; }

std::unique_ptr<ServerRequest> Server::recv() {
    std::unique_lock lock(impl_->mutex);
    impl_->cv.wait(lock, [&] { return impl_->unblocked || !impl_->queue.empty(); });
    if (impl_->unblocked) return nullptr;
    auto req = std::move(impl_->queue.front());
    impl_->queue.pop_front();
    return req;
}

void Server::unblock() {
    std::deque<std::unique_ptr<ServerRequest>> dropped;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->unblocked) return;
        impl_->unblocked = true;
        dropped.swap(impl_->queue);
        impl_->cv.notify_all();
    }
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.servers.find(impl_->port); it != r.servers.end()) {
            auto held = it->second.lock();
            if (!held || held.get() == this) r.servers.erase(it);
        }
    }
    dropped.clear();  // their connections close
    // The port is free again once this returns, so a restarted server can bind it.
    auto impl = impl_;
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(impl->ioc, [impl, closed] {
        error_code ignored;
        if (impl->listener) impl->listener->close(ignored);
        if (impl->accept_retry) impl->accept_retry->cancel();
        closed->set_value();
    });
    done.wait_for(std::chrono::seconds(2));
    impl->close_idle();
    impl->work.reset();
}

Status Server::adopt(int fd, std::string peer_ip, std::uint16_t peer_port) {
    if (impl_->is_unblocked()) {
        ::close(fd);
        return fail("the server has stopped");
    }
    if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return fail(std::strerror(errno));
    }
    if (!impl_->place_for(peer_ip)) {
        ::close(fd);
        return fail("no place left for this client");
    }
    if (!make_connection(impl_, fd, peer_ip, peer_port, peer_ip)) return fail("could not take the connection");
    return {};
}

std::shared_ptr<Server> Server::listening_on(std::uint16_t port) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.servers.find(port);
    return it == r.servers.end() ? nullptr : it->second.lock();
}

void serve_threads(Server& server, std::size_t max_in_flight, const Reply& busy,
                   std::function<void(std::unique_ptr<ServerRequest>)> handler) {
    auto handling = std::make_shared<Handling>(max_in_flight, busy, std::move(handler));
    std::deque<std::unique_ptr<ServerRequest>> queued;
    {
        std::lock_guard lock(server.impl_->mutex);
        if (server.impl_->unblocked) return;
        server.impl_->handling = handling;
        queued.swap(server.impl_->queue);
    }
    // Requests queued before the handler was installed go to the pool like the later ones.
    for (auto& req : queued) {
        auto state = std::move(req->state_);
        start_handling(handling, std::move(state));
    }
    std::unique_lock lock(server.impl_->mutex);
    server.impl_->cv.wait(lock, [&] { return server.impl_->unblocked.load(); });
}

}  // namespace kavrel::http
