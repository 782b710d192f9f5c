/*
 * Supplies scripted chat replies and the network conditions a client has to cope with. Replies are
 * plain values a test registers on the server, and on_chat_counting also measures how many
 * requests overlap. The socket helpers yield a port that refuses connections, a port a test server
 * can take, and a listener on which connects hang.
 */
#include "support/fake_openai.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace kavrel::test {

ScriptedReply FakeOpenAi::chat_answer(const std::string& content) {
    return ScriptedReply::json(Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", content}}}}})}});
}

ScriptedReply FakeOpenAi::stalled_body(ScriptedReply reply) {
    reply.cut_after = 0;
    reply.hang = true;
    return reply;
}

ScriptedReply FakeOpenAi::no_head() {
    ScriptedReply r;
    r.hang = true;
    return r;
}

// The handler captures `this` for the counters, so the object must outlive any request still being
// handled.
void FakeOpenAi::on_chat_counting(ScriptedReply reply, std::chrono::milliseconds hold) {
    on("POST", CHAT, [this, reply, hold](const RecordedRequest&) {
        int now = ++inside_;
        // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 3, if
        // another thread has just stored 4, the loop ends and 4 stays.
        for (int seen = most_.load(); now > seen && !most_.compare_exchange_weak(seen, now);) {
        }
        // Holding the request inside gives others time to enter, so overlapping ones are really
        // counted together.
        std::this_thread::sleep_for(hold);
        --inside_;
        return reply;
    });
}

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Port 0 lets the kernel choose a free port. The caller owns the returned descriptor.
int bound_socket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in a = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("bind 127.0.0.1");
    }
    return fd;
}

int port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace

// The socket never listens, so once it is closed a connect is refused for as long as nobody else
// takes the port.
int closed_port() {
    int fd = bound_socket();
    int port = port_of(fd);
    ::close(fd);
    return port;
}

std::uint16_t listen_port() {
    static std::mt19937 rng{std::random_device{}()};
    // The range lies below 32768, where Linux by default begins to hand out ports for outgoing
    // connections.
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = std::uint16_t(pick(rng));
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets a port count as free when only old connections in TIME_WAIT remain on it.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        // Binding to all interfaces also rules out a port in use on just one of them. The probe is
        // closed again, so the port is not reserved for the caller.
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
    throw std::runtime_error("no free port for a test server");
}

HangingListener::HangingListener() {
    listen_fd_ = bound_socket();
    port_ = port_of(listen_fd_);
    // On Linux a backlog of 0 still leaves room for one completed connection.
    if (::listen(listen_fd_, 0) != 0) throw std::runtime_error("listen");
    // The kernel completes this one handshake into the queue; the queue is then full and later
    // SYNs are dropped, so their connects neither succeed nor get refused.
    queued_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port_);
    if (::connect(queued_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect to the hanging listener");
}

HangingListener::~HangingListener() {
    if (queued_fd_ >= 0) ::close(queued_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

}  // namespace kavrel::test
