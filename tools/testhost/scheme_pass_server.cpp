/*
 * Serves one connection as a loop over its requests, choosing for each whether the scheme handler
 * or the library answers. The loop waits for bytes, peeks at the head through a buffering stream
 * and tries to parse it as a scheme call. A match is consumed from the buffer, its body dropped,
 * and the handler's answer written directly. Otherwise nothing is consumed, so the library reads
 * the request from its first byte. Both paths share the one stream, since bytes read ahead for one
 * request may already belong to the next.
 */
#include "testhost/scheme_pass_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace kavrel::testhost {

namespace {

// Checked before each further read, so the buffer can pass this by up to one 4096-byte chunk
// before peek_head gives up.
constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;

// False means timeout or a failed poll. A hang-up or socket error counts as ready, so the recv or
// send that follows reports it instead of the caller waiting out the timeout. A signal restarts
// the wait with the full timeout.
bool wait_for(int sock, short events, int timeout_ms) {
    pollfd p{sock, events, 0};
    while (true) {
        int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

// One connection's bytes with a read-ahead buffer, so a request head can be looked at before
// deciding who answers it; the library then reads the same head from this stream.
class ConnStream : public httplib::Stream {
public:
    ConnStream(int sock, int read_timeout_ms, int write_timeout_ms)
        : sock_(sock), read_ms_(read_timeout_ms), write_ms_(write_timeout_ms) {}
    using httplib::Stream::write;

    // Buffered bytes count as readable even when the socket is silent; polling alone would stall
    // on a request already read ahead.
    bool is_readable() const override { return off_ < buf_.size() || wait_for(sock_, POLLIN, read_ms_); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_); }

    ssize_t read(char* ptr, size_t size) override {
        // Buffered bytes go out first and without waiting, even if fewer than asked for. Mixing in
        // a socket read here could block although data is at hand.
        if (off_ < buf_.size()) {
            size_t n = std::min(size, buf_.size() - off_);
            std::copy_n(buf_.data() + off_, n, ptr);
            consume(n);
            return ssize_t(n);
        }
        if (!wait_for(sock_, POLLIN, read_ms_)) return -1;
        return recv_some(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        while (true) {
            // May send only part of the bytes; write_all loops for that. MSG_NOSIGNAL turns a
            // write to a closed peer into an error return, where SIGPIPE would by default end the
            // process.
            ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(true, ip, port); }
    socket_t socket() const override { return sock_; }

    bool has_buffered() const { return off_ < buf_.size(); }

    // The buffered request head up to and including its blank line; empty when the peer closed
    // or the head does not arrive in time or is too large.
    std::string_view peek_head() {
        // Each round searches all unread bytes, so a blank line split across two reads is still
        // found. Nothing is consumed, and on an empty return whatever arrived stays buffered for
        // the library.
        while (true) {
            std::string_view pending(buf_.data() + off_, buf_.size() - off_);
            if (auto end = pending.find("\r\n\r\n"); end != std::string_view::npos) return pending.substr(0, end + 4);
            if (pending.size() > MAX_HEAD_BYTES || !wait_for(sock_, POLLIN, read_ms_)) return {};
            char chunk[4096];
            ssize_t n = recv_some(chunk, sizeof chunk);
            if (n <= 0) return {};
            buf_.append(chunk, std::size_t(n));
        }
    }

    // Emptying the buffer once all is read keeps it from growing over a long connection. Views
    // from peek_head must not be used after this call.
    void consume(std::size_t n) {
        off_ += n;
        if (off_ >= buf_.size()) {
            buf_.clear();
            off_ = 0;
        }
    }

private:
    ssize_t recv_some(char* ptr, size_t size) {
        while (true) {
            ssize_t n = ::recv(sock_, ptr, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    // If the lookup fails, ip and port keep the caller's values. sockaddr_storage is large enough
    // for either address family.
    void address_of(bool local, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        auto* sa = reinterpret_cast<sockaddr*>(&addr);
        if ((local ? ::getsockname(sock_, sa, &len) : ::getpeername(sock_, sa, &len)) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            auto* in = reinterpret_cast<sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            port = ntohs(in->sin6_port);
        }
        ip = text;
    }

    int sock_;
    int read_ms_, write_ms_;
    std::string buf_;
    // Start of the unread part of buf_; bytes before it have already been handed out.
    std::size_t off_ = 0;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "";
    }
}

// Owns copies of its text, because the head it was parsed from is consumed before the handler
// runs.
struct SchemeCall {
    std::string scheme;
    SchemeRequest request;
    std::uint64_t body_length = 0;
    bool client_closes = false;
};

// A GET of /scheme/<lower-case name>/...; nullopt for anything the library should answer.
std::optional<SchemeCall> scheme_call(std::string_view head) {
    // The head comes from peek_head and so ends in a blank line; this search and the one in the
    // header loop rely on that to find a line end.
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    constexpr std::string_view PREFIX = "GET /scheme/";
    if (!line.starts_with(PREFIX)) return std::nullopt;
    auto target_end = line.find(' ', 4);
    if (target_end == std::string_view::npos) return std::nullopt;
    std::string_view target = line.substr(4, target_end - 4);
    std::string_view rest = target.substr(PREFIX.size() - 4);
    auto slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
    SchemeCall call;
    call.scheme = std::string(rest.substr(0, slash));
    for (char c : call.scheme)
        if (c < 'a' || c > 'z') return std::nullopt;
    // The scheme function sees the address as the web view would send it.
    call.request.uri = fmt::format("{}://localhost/{}", call.scheme, rest.substr(slash + 1));
    call.request.method = "GET";
    // HTTP/1.0 clients do not expect a persistent connection by default.
    call.client_closes = line.ends_with(" HTTP/1.0");
    std::string_view headers = head.substr(line_end + 2);
    while (!headers.empty()) {
        auto end = headers.find("\r\n");
        std::string_view h = headers.substr(0, end);
        headers.remove_prefix(end + 2);
        if (h.empty()) break;
        auto colon = h.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim(h.substr(0, colon)), value = trim(h.substr(colon + 1));
        // The views are not null-terminated, so the comparison is bounded by the name's own
        // length; the size test then rejects mere prefixes such as "Content". A value that is not
        // a number leaves the length as it was.
        if (strncasecmp(name.data(), "Content-Length", name.size()) == 0 && name.size() == 14)
            std::from_chars(value.data(), value.data() + value.size(), call.body_length);
        if (strncasecmp(name.data(), "Connection", name.size()) == 0 && name.size() == 10 &&
            strncasecmp(value.data(), "close", value.size()) == 0 && value.size() == 5)
            call.client_closes = true;
        call.request.headers.emplace_back(std::string(name), std::string(value));
    }
    return call;
}

bool write_all(ConnStream& strm, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = strm.write(bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Writes the handler's status, headers and body unchanged, adding only what framing needs. False
// means the client did not get the whole answer.
bool answer(ConnStream& strm, const SchemeResponse& r, bool close) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason(r.status));
    bool has_length = false;
    for (const auto& [name, value] : r.headers) {
        head += fmt::format("{}: {}\r\n", name, value);
        if (strcasecmp(name.c_str(), "Content-Length") == 0) has_length = true;
    }
    // Framing only: without it a keep-alive client could not tell where the body ends.
    if (!has_length) head += fmt::format("Content-Length: {}\r\n", r.body.size());
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return write_all(strm, head) &&
           write_all(strm, std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()));
}

}  // namespace

bool SchemePassServer::process_and_close_socket(socket_t sock) {
    // Seconds and microseconds fold into the milliseconds poll takes: 5 s and 500000 us become
    // 5500.
    ConnStream strm(sock, int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                    int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
    bool ok = false;
    for (auto count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
        // A request sent right behind the previous one may already sit in the buffer, so the idle
        // wait applies only when nothing is left there.
        if (!strm.has_buffered() && !wait_for(sock, POLLIN, int(keep_alive_timeout_sec_ * 1000))) break;
        bool close_connection = count == 1;
        bool connection_closed = false;
        std::string_view head = strm.peek_head();
        // An empty head with bytes still buffered is an incomplete or oversized request, which
        // goes to the library; with none, there is nothing to answer.
        if (head.empty() && !strm.has_buffered()) break;
        std::optional<SchemeCall> call;
        if (!head.empty()) call = scheme_call(head);
        if (!call) {
            ok = process_request(strm, close_connection, connection_closed, nullptr);
        } else {
            strm.consume(head.size());
            // A GET rarely carries a body; drop it so the next request starts where it should.
            for (char skip[4096]; call->body_length > 0;) {
                ssize_t n = strm.read(skip, std::min<std::uint64_t>(sizeof skip, call->body_length));
                if (n <= 0) break;
                call->body_length -= std::uint64_t(n);
            }
            // Body bytes still outstanding would be taken for the start of the next request, so
            // the connection cannot be reused.
            close_connection = close_connection || call->client_closes || call->body_length > 0;
            ok = answer(strm, handler_(call->scheme, call->request), close_connection);
            connection_closed = close_connection;
        }
        if (!ok || connection_closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace kavrel::testhost
