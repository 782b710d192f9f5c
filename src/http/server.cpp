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
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

namespace kavrel::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t DRAIN_LIMIT = 8 * 1024 * 1024;  // unread body swallowed before a close
constexpr auto DRAIN_TIME = std::chrono::seconds(2);

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int poll_ms(Clock::duration left) {
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return int(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

// Sends head and body whole, in one call where the socket takes them, so a small answer leaves
// in one segment. Sends never block (the socket stays blocking for the body reads): a full socket
// is waited on, and a client that takes less than the minimum rate over a window of waiting is
// given up on, so a reader that stalls cannot hold its handler for ever.
Status send_all(int fd, std::string_view head, std::string_view body, const ServerLimits& limits) {
    std::optional<Clock::time_point> window_start;
    std::uint64_t window_bytes = 0;
    const auto window_ms = std::uint64_t(std::max<milliseconds::rep>(limits.send_rate_window.count(), 1));
    while (!head.empty() || !body.empty()) {
        iovec parts[2];
        std::size_t count = 0;
        if (!head.empty()) parts[count++] = {const_cast<char*>(head.data()), head.size()};
        if (!body.empty()) parts[count++] = {const_cast<char*>(body.data()), body.size()};
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = count;
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            const auto sent = std::size_t(n);
            window_bytes += sent;
            const auto from_head = std::min(sent, head.size());
            head.remove_prefix(from_head);
            body.remove_prefix(sent - from_head);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(std::strerror(errno));
        // What the socket took before the first wait says nothing of the client: the window
        // starts there.
        const auto now = Clock::now();
        if (!window_start) {
            window_start = now;
            window_bytes = 0;
        } else if (now - *window_start >= limits.send_rate_window) {
            if (window_bytes * 1000 < std::uint64_t(limits.min_send_rate) * window_ms)
                return fail("the client reads too slowly");
            window_start = now;
            window_bytes = 0;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, std::max(poll_ms(*window_start + limits.send_rate_window - now), 1)) < 0 && errno != EINTR)
            return fail(std::strerror(errno));
    }
    return {};
}

Status send_all(int fd, std::string_view bytes, const ServerLimits& limits) { return send_all(fd, bytes, {}, limits); }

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

}  // namespace

// What `serve_threads` installs: connection threads then run the handler themselves.
struct Handling {
    std::size_t max_in_flight;
    Reply busy;
    std::function<void(std::unique_ptr<ServerRequest>)> handler;
    std::atomic<std::size_t> in_flight{0};

    // Counted before the check; released when the handler returns, before its connection is read
    // again, so a kept-alive client never finds its own finished request still holding a place.
    void run(std::unique_ptr<ServerRequest> req);
};

struct Server::Impl {
    int listen_fd = -1;
    int wake_fd = -1;  // readable once unblocked; every idle wait watches it
    std::uint16_t port = 0;
    ServerLimits limits;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::unique_ptr<ServerRequest>> queue;
    std::shared_ptr<Handling> handling;  // set by serve_threads; requests then skip the queue
    std::atomic<bool> unblocked{false};  // set under `mutex`; read without it on every request
    bool listener_closed = false;

    ~Impl() {
        if (listen_fd >= 0 && !listener_closed) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    bool is_unblocked() const { return unblocked.load(); }

    // Places of open connections, in total and per client address (the key; empty when the
    // address is not counted on its own).
    std::mutex slots_mutex;
    std::size_t connections = 0;
    std::unordered_map<std::string, std::size_t> per_client;

    bool take_slot(const std::string& key) {
        std::lock_guard lock(slots_mutex);
        if (connections >= limits.max_connections) return false;
        if (!key.empty()) {
            auto& mine = per_client[key];
            if (mine >= limits.max_per_client) {
                if (mine == 0) per_client.erase(key);
                return false;
            }
            ++mine;
        }
        ++connections;
        return true;
    }

    void give_back_slot(const std::string& key) {
        std::lock_guard lock(slots_mutex);
        --connections;
        if (key.empty()) return;
        if (auto it = per_client.find(key); it != per_client.end() && --it->second == 0) per_client.erase(it);
    }
};

// One connection: its socket, unparsed input and the request being handled.
struct ServerRequest::State {
    std::shared_ptr<Server::Impl> server;
    int fd = -1;
    std::string input;
    RequestParser parser;
    std::optional<std::string> remote_ip;
    std::uint16_t remote_port = 0;
    bool continue_sent = false;
    bool broken = false;  // a read or write failed: the connection cannot be reused

    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;  // the request was answered or dropped
    bool answered = false;
    bool keep_alive = false;
    // A request queued before serve_threads took over runs on a thread of its own: its
    // connection then also waits for its handler to return, as if it had run the handler itself.
    bool handling_started = false;
    bool handling_ended = false;

    void set_handling(bool& flag) {
        std::lock_guard lock(mutex);
        flag = true;
        cv.notify_all();
    }

    // Reads more bytes into `input`; false on end, error or time-out.
    bool fill() {
        char buf[READ_CHUNK];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            input.append(buf, std::size_t(n));
            return true;
        }
    }

    const std::string* header(std::string_view name) const {
        for (const auto& [k, v] : parser.fields)
            if (iequals(k, name)) return &v;
        return nullptr;
    }

    void finish(bool reusable) {
        std::lock_guard lock(mutex);
        if (finished) return;
        finished = true;
        keep_alive = reusable;
        cv.notify_all();
    }
};

void Handling::run(std::unique_ptr<ServerRequest> req) {
    auto state = req->state_;
    state->set_handling(state->handling_started);
    if (in_flight.fetch_add(1) < max_in_flight) {
        handler(std::move(req));
    } else {
        (void)req->respond(busy);
    }
    in_flight.fetch_sub(1);
    state->set_handling(state->handling_ended);
}

namespace {

using State = ServerRequest::State;

enum class HeadRead { Ready, Closed, Malformed };

bool is_loopback(std::string_view ip) {
    return ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.");
}

// Reads the next request head. Waiting for its first byte is bounded by the idle time-out; once
// `deadline` is set (at the latest by that byte) the whole head must have come by then.
HeadRead read_head(State& c, std::optional<Clock::time_point> deadline) {
    const auto& limits = c.server->limits;
    for (;;) {
        if (!c.input.empty()) {
            if (!deadline) deadline = Clock::now() + limits.head_deadline;
            const auto step = parse_step(c.parser, c.input);
            if (step == ParseStep::Malformed) return HeadRead::Malformed;
            if (step == ParseStep::Progress) {
                if (c.parser.is_header_done()) return HeadRead::Ready;
                continue;
            }
        }
        int wait = poll_ms(limits.idle_timeout);
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) return HeadRead::Closed;
            wait = poll_ms(left);
        }
        pollfd fds[2] = {{c.fd, POLLIN, 0}, {c.server->wake_fd, POLLIN, 0}};
        int n = ::poll(fds, 2, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (fds[1].revents & POLLIN)) return HeadRead::Closed;
        if (!c.fill()) return HeadRead::Closed;
    }
}

// Swallows what is left of an unread body for a moment, so the client sees the answer rather than
// a reset, then lets the caller close.
void drain_and_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buf[READ_CHUNK];
    std::size_t total = 0;
    const auto until = Clock::now() + DRAIN_TIME;
    while (total < DRAIN_LIMIT) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, poll_ms(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        total += std::size_t(n);
    }
    ::close(fd);
}

// Gives the connection's places back when it ends, however it ends.
struct SlotHold {
    Server::Impl& server;
    std::string key;
    ~SlotHold() { server.give_back_slot(key); }
};

void run_connection(std::shared_ptr<Server::Impl> server, int fd, std::optional<std::string> ip, std::uint16_t port,
                    std::string slot_key, Clock::time_point accepted) {
    SlotHold hold{*server, std::move(slot_key)};
    timeval tv{};
    const auto body_ms = server->limits.body_timeout.count();
    tv.tv_sec = time_t(body_ms / 1000);
    tv.tv_usec = suseconds_t(body_ms % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::string carry;  // bytes of the next request that arrived with the previous one
    std::shared_ptr<Handling> handling;  // once installed it stays, so it is looked up only until then
    std::optional<Clock::time_point> deadline = accepted + server->limits.head_deadline;
    bool reuse = true;
    while (reuse) {
        auto state = std::make_shared<State>();
        state->server = server;
        state->fd = fd;
        state->input = std::move(carry);
        state->remote_ip = ip;
        state->remote_port = port;
        const auto head = read_head(*state, deadline);
        deadline.reset();
        if (head != HeadRead::Ready) {
            if (head == HeadRead::Malformed) {
                (void)send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                               server->limits);
            }
            break;
        }
        if (!handling) {
            std::unique_lock lock(server->mutex);
            if (server->unblocked) break;
            handling = server->handling;
            if (!handling) {
                server->queue.push_back(std::make_unique<ServerRequest>(state));
                server->cv.notify_one();
            }
        } else if (server->is_unblocked()) {
            break;
        }
        if (handling) handling->run(std::make_unique<ServerRequest>(state));
        {
            std::unique_lock lock(state->mutex);
            state->cv.wait(lock, [&] { return state->finished && (!state->handling_started || state->handling_ended); });
            reuse = state->keep_alive && !state->broken;
        }
        if (!reuse && state->answered && !state->broken && !state->parser.is_done()) {
            drain_and_close(fd);
            return;
        }
        carry = std::move(state->input);
        if (server->is_unblocked()) break;
    }
    ::close(fd);
}

void close_listener(Server::Impl& server) {
    std::lock_guard lock(server.mutex);
    ::close(server.listen_fd);
    server.listener_closed = true;
    server.cv.notify_all();
}

void accept_loop(std::shared_ptr<Server::Impl> server) {
    for (;;) {
        pollfd fds[2] = {{server->listen_fd, POLLIN, 0}, {server->wake_fd, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return close_listener(*server);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(server->listen_fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const auto accepted = Clock::now();
        std::uint16_t port = 0;
        auto ip = ip_text(ss, port);
        std::string key;
        if (ip && (server->limits.cap_loopback || !is_loopback(*ip))) key = *ip;
        // Beyond its places a connection is closed at once; queued it would hold a socket anyway.
        if (!server->take_slot(key)) {
            ::close(fd);
            continue;
        }
        try {
            std::thread(run_connection, server, fd, std::move(ip), port, key, accepted).detach();
        } catch (const std::exception&) {
            server->give_back_slot(key);
            ::close(fd);
        }
    }
}

std::string head_of(int status, const std::vector<Header>& headers, std::uint64_t length, bool close) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_phrase(status));
    bool has_length = false;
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

}  // namespace

ServerRequest::ServerRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

ServerRequest::~ServerRequest() {
    if (state_) state_->finish(false);
}

const std::string& ServerRequest::method() const { return state_->parser.method; }
const std::string& ServerRequest::target() const { return state_->parser.target; }
const std::vector<Header>& ServerRequest::headers() const { return state_->parser.fields; }
const std::optional<std::string>& ServerRequest::remote_ip() const { return state_->remote_ip; }
std::uint16_t ServerRequest::remote_port() const { return state_->remote_port; }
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
                if (auto st = send_all(c.fd, "HTTP/1.1 100 Continue\r\n\r\n", c.server->limits); !st) {
                    c.broken = true;
                    return fail(st.error());
                }
            }
        }
        if (!c.input.empty()) {
            std::string error;
            const auto step = parse_step(c.parser, c.input, &error);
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

namespace {

// Whether the connection ends after this answer.
bool closes_after(State& c, const std::vector<Header>& headers) {
    bool close = !c.parser.keep_alive() || !c.parser.is_done() || c.server->is_unblocked();
    for (const auto& [k, v] : headers)
        if (iequals(k, "Connection") && iequals(v, "close")) close = true;
    return close;
}

bool bodiless_answer(const State& c, int status) {
    return c.parser.method == "HEAD" || status == 204 || status == 304 || status < 200;
}

}  // namespace

Status ServerRequest::respond(const Reply& reply) {
    auto& c = *state_;
    if (c.answered) return fail("the request was already answered");
    c.answered = true;
    const bool close = closes_after(c, reply.headers);
    const auto head = head_of(reply.status, reply.headers, reply.body.size(), close);
    const bool bodiless = bodiless_answer(c, reply.status);
    if (auto st = send_all(c.fd, head, bodiless ? std::string_view() : std::string_view(reply.body), c.server->limits); !st) {
        c.broken = true;
        c.finish(false);
        return st;
    }
    c.finish(!close);
    return {};
}

Status ServerRequest::respond_stream(int status, const std::vector<Header>& headers, std::uint64_t length,
                                     const BodyReader& reader) {
    auto& c = *state_;
    if (c.answered) return fail("the request was already answered");
    c.answered = true;
    const bool close = closes_after(c, headers);
    if (auto st = send_all(c.fd, head_of(status, headers, length, close), c.server->limits); !st) {
        c.broken = true;
        c.finish(false);
        return st;
    }
    if (!bodiless_answer(c, status)) {
        std::vector<char> buf(std::size_t(std::min<std::uint64_t>(length, READ_CHUNK)));
        std::uint64_t sent = 0;
        while (sent < length) {
            std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), length - sent));
            auto n = reader(std::span<char>(buf.data(), want));
            if (!n || *n == 0) {
                c.broken = true;
                c.finish(false);
                return fail(n ? std::string("the body ended before its length") : n.error());
            }
            if (auto st = send_all(c.fd, std::string_view(buf.data(), *n), c.server->limits); !st) {
                c.broken = true;
                c.finish(false);
                return st;
            }
            sent += *n;
        }
    }
    c.finish(!close);
    return {};
}

// The head goes out with MSG_MORE so it leaves in one segment with the start of the body; the
// body is sent by the kernel from the file. A send waits at most a rate window, and a client that
// takes less than the minimum rate over one is given up on.
Status ServerRequest::respond_file(int status, const std::vector<Header>& headers, int fd, std::uint64_t offset,
                                   std::uint64_t length) {
    struct Owned {
        int fd;
        ~Owned() { ::close(fd); }
    } file{fd};
    auto& c = *state_;
    if (c.answered) return fail("the request was already answered");
    c.answered = true;
    const bool close = closes_after(c, headers);
    const bool bodiless = bodiless_answer(c, status) || length == 0;
    const auto& limits = c.server->limits;
    const auto window = std::max<milliseconds::rep>(limits.send_rate_window.count(), 1);
    timeval tv{time_t(window / 1000), suseconds_t(window % 1000 * 1000)};
    ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto failed = [&](std::string error) -> Status {
        c.broken = true;
        c.finish(false);
        return fail(std::move(error));
    };
    std::string head = head_of(status, headers, length, close);
    for (std::string_view rest = head; !rest.empty();) {
        const auto n = ::send(c.fd, rest.data(), rest.size(), MSG_NOSIGNAL | (bodiless ? 0 : MSG_MORE));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed(n < 0 ? std::strerror(errno) : "the client went away");
        rest.remove_prefix(std::size_t(n));
    }
    if (!bodiless) {
        // sendfile has no MSG_NOSIGNAL: a client gone away raises SIGPIPE, kept pending on this
        // thread and taken back before the mask is restored.
        sigset_t pipe, old;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const bool blocked = ::pthread_sigmask(SIG_BLOCK, &pipe, &old) == 0;
        struct Unblock {
            const sigset_t& pipe;
            const sigset_t& old;
            bool blocked;
            ~Unblock() {
                if (!blocked) return;
                const timespec none{0, 0};
                while (::sigtimedwait(&pipe, nullptr, &none) > 0) {
                }
                ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
            }
        } unblock{pipe, old, blocked};
        auto at = off_t(offset);
        std::uint64_t left = length;
        auto window_start = Clock::now();
        std::uint64_t window_bytes = 0;
        while (left > 0) {
            const auto n = ::sendfile(c.fd, fd, &at, std::size_t(std::min<std::uint64_t>(left, 1u << 30)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failed(std::strerror(errno));
            if (n == 0) return failed("the file ended before its length");
            if (n > 0) {
                left -= std::uint64_t(n);
                window_bytes += std::uint64_t(n);
            }
            const auto now = Clock::now();
            if (now - window_start >= limits.send_rate_window) {
                if (window_bytes * 1000 < std::uint64_t(limits.min_send_rate) * std::uint64_t(window))
                    return failed("the client reads too slowly");
                window_start = now;
                window_bytes = 0;
            }
        }
    }
    c.finish(!close);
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
    std::string error;
    for (auto* ai = found; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
            error = std::strerror(errno);
            ::close(fd);
            continue;
        }
        impl->listen_fd = fd;
        break;
    }
    ::freeaddrinfo(found);
    if (impl->listen_fd < 0) return fail(fmt::format("{}:{}: {}", address, port, error));
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return fail(std::strerror(errno));
    (void)ip_text(ss, impl->port);
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (impl->wake_fd < 0) return fail(std::strerror(errno));
    try {
        std::thread(accept_loop, impl).detach();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return std::shared_ptr<Server>(new Server(std::move(impl)));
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
    std::uint64_t one = 1;
    (void)!::write(impl_->wake_fd, &one, sizeof one);
    // The port is free again once this returns, so a restarted server can bind it.
    std::unique_lock lock(impl_->mutex);
    impl_->cv.wait_for(lock, std::chrono::seconds(2), [&] { return impl_->listener_closed; });
}

void serve_threads(Server& server, std::size_t max_in_flight, const Reply& busy,
                   std::function<void(std::unique_ptr<ServerRequest>)> handler) {
    auto handling = std::make_shared<Handling>(max_in_flight, busy, std::move(handler));
    {
        std::lock_guard lock(server.impl_->mutex);
        if (server.impl_->unblocked) return;
        server.impl_->handling = handling;
    }
    // Requests queued before the handler was installed still get a thread each.
    while (auto req = server.recv()) {
        try {
            std::thread([handling, r = std::move(req)]() mutable { handling->run(std::move(r)); }).detach();
        } catch (const std::exception&) {
            // No thread to run it on: the request is answered as if the server were full.
            if (req) (void)req->respond(handling->busy);
        }
    }
}

}  // namespace kavrel::http
