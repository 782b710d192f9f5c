#include "http/server.h"
#include "http/reason_phrase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <boost/beast/http/basic_parser.hpp>
#include <fmt/format.h>

namespace kavrel::http {

namespace {

namespace beast = boost::beast;

constexpr std::size_t MAX_CONNECTIONS = 512;      // open sockets, idle ones included
constexpr int IDLE_TIMEOUT_MS = 60'000;           // between requests on a kept-alive connection
constexpr int IO_TIMEOUT_S = 60;                  // one read or write of a request being handled
constexpr std::size_t HEADER_LIMIT = 64 * 1024;
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t DRAIN_LIMIT = 8 * 1024 * 1024;  // unread body swallowed before a close

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Request head and body as the bytes arrive; body bytes wait in `pending` until read.
class RequestParser : public beast::http::basic_parser<true> {
public:
    std::string method;
    std::string target;
    int version = 11;
    std::vector<Header> fields;
    std::string pending;

private:
    void on_request_impl(beast::http::verb, beast::string_view method_str, beast::string_view target_str,
                         int version_, beast::error_code&) override {
        method.assign(method_str.data(), method_str.size());
        target.assign(target_str.data(), target_str.size());
        version = version_;
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                       beast::error_code&) override {
        fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
        pending.append(body.data(), body.size());
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
        pending.append(body.data(), body.size());
        return body.size();
    }
    void on_finish_impl(beast::error_code&) override {}
};

Status send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

// Head and body in one call, so a small answer leaves in one segment rather than two.
Status send_all(int fd, std::string_view head, std::string_view body) {
    while (!head.empty()) {
        iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = body.empty() ? 1 : 2;
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        const auto sent = std::size_t(n);
        if (sent >= head.size()) {
            body.remove_prefix(sent - head.size());
            head = {};
        } else {
            head.remove_prefix(sent);
        }
    }
    return send_all(fd, body);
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

}  // namespace

// What `serve_threads` installs: connection threads then run the handler themselves.
struct Handling {
    std::size_t max_in_flight;
    Reply busy;
    std::function<void(std::unique_ptr<ServerRequest>)> handler;
    std::atomic<std::size_t> in_flight{0};

    // Counted before the check; released when the handler returns, before its connection is read
    // again, so a kept-alive client never finds its own finished request still holding a place.
    void run(std::unique_ptr<ServerRequest> req) {
        if (in_flight.fetch_add(1) < max_in_flight) {
            handler(std::move(req));
        } else {
            (void)req->respond(busy);
        }
        in_flight.fetch_sub(1);
    }
};

struct Server::Impl {
    int listen_fd = -1;
    int wake_fd = -1;  // readable once unblocked; every idle wait watches it
    std::uint16_t port = 0;
    std::atomic<std::size_t> connections{0};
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

    // Feeds `input` to the parser until the head is complete (or the body produced bytes).
    // Returns an error text for malformed input, an empty string when the input ran dry.
    std::optional<std::string> parse_step() {
        beast::error_code ec;
        std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
        input.erase(0, used);
        if (ec == beast::http::error::need_more) return std::string();
        if (ec) return ec.message();
        return std::nullopt;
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

namespace {

using State = ServerRequest::State;

// Reads the next request head; false when the connection ends (idle time-out, close, unblock).
bool read_head(State& c, bool& malformed) {
    malformed = false;
    for (;;) {
        if (!c.input.empty()) {
            auto step = c.parse_step();
            if (!step) {
                if (c.parser.is_header_done()) return true;
                continue;
            }
            if (!step->empty()) {
                malformed = true;
                return false;
            }
            if (c.input.size() > HEADER_LIMIT) {
                malformed = true;
                return false;
            }
        }
        pollfd fds[2] = {{c.fd, POLLIN, 0}, {c.server->wake_fd, POLLIN, 0}};
        int n = ::poll(fds, 2, IDLE_TIMEOUT_MS);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (fds[1].revents & POLLIN)) return false;
        if (!c.fill()) return false;
    }
}

// Swallows what is left of an unread body for a moment, so the client sees the answer rather than
// a reset, then lets the caller close.
void drain_and_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buf[READ_CHUNK];
    std::size_t total = 0;
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (total < DRAIN_LIMIT) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += std::size_t(n);
    }
    ::close(fd);
}

void run_connection(std::shared_ptr<Server::Impl> server, int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    std::optional<std::string> ip;
    std::uint16_t port = 0;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ip = ip_text(ss, port);
    timeval tv{IO_TIMEOUT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::string carry;  // bytes of the next request that arrived with the previous one
    std::shared_ptr<Handling> handling;  // once installed it stays, so it is looked up only until then
    bool reuse = true;
    while (reuse) {
        auto state = std::make_shared<State>();
        state->server = server;
        state->fd = fd;
        state->input = std::move(carry);
        state->remote_ip = ip;
        state->remote_port = port;
        state->parser.header_limit(HEADER_LIMIT);
        state->parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // handlers set their own limits
        bool malformed = false;
        if (!read_head(*state, malformed)) {
            if (malformed) {
                (void)send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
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
            state->cv.wait(lock, [&] { return state->finished; });
            reuse = state->keep_alive && !state->broken;
        }
        if (!reuse && state->answered && !state->broken && !state->parser.is_done()) {
            drain_and_close(fd);
            server->connections--;
            return;
        }
        carry = std::move(state->input);
        if (server->is_unblocked()) break;
    }
    ::close(fd);
    server->connections--;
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
        int fd = ::accept4(server->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (server->connections.fetch_add(1) >= MAX_CONNECTIONS) {
            server->connections--;
            ::close(fd);
            continue;
        }
        try {
            std::thread(run_connection, server, fd).detach();
        } catch (const std::exception&) {
            server->connections--;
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
                if (auto st = send_all(c.fd, "HTTP/1.1 100 Continue\r\n\r\n"); !st) {
                    c.broken = true;
                    return fail(st.error());
                }
            }
        }
        if (!c.input.empty()) {
            auto step = c.parse_step();
            if (step && !step->empty()) {
                c.broken = true;
                return fail(*step);
            }
            if (!step || !c.parser.pending.empty() || c.parser.is_done()) continue;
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
    if (auto st = send_all(c.fd, head, bodiless ? std::string_view() : std::string_view(reply.body)); !st) {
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
    if (auto st = send_all(c.fd, head_of(status, headers, length, close)); !st) {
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
            if (auto st = send_all(c.fd, std::string_view(buf.data(), *n)); !st) {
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

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { unblock(); }

Result<std::shared_ptr<Server>> Server::bind(const std::string& address, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
        return fail(fmt::format("{}: {}", address, ::gai_strerror(rc)));
    auto impl = std::make_shared<Impl>();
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
