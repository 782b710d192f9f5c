// The TLS front against clients that hold relays without using them: silent after the handshake,
// a head sent a byte at a time, many connections from one address. Another client must still be
// served. The front's deadlines are shortened; the HTTP server behind it waits for a head longer
// than any test here waits, so only the front can let those relays go in time.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "http/server.h"
#include "share/share.h"
#include "share/tls_front.h"
#include "support/eventually.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

using namespace std::chrono_literals;
using test::connect_tcp;

// A TLS client over a plain socket from `source`, handshaken and then left alone.
struct TlsClient {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    int fd = -1;

    TlsClient(std::uint16_t port, const char* source) {
        fd = connect_tcp(port, source);
        if (fd < 0) return;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (SSL_connect(ssl) != 1) {
            SSL_free(ssl);
            ssl = nullptr;
        }
    }
    ~TlsClient() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
        SSL_CTX_free(ctx);
    }
    bool handshaken() const { return ssl != nullptr; }
    void send(std::string_view bytes) { (void)SSL_write(ssl, bytes.data(), int(bytes.size())); }
    // Whether the front hangs up within `timeout`; what the server sent after the handshake
    // (session tickets) is read past.
    bool closed_within(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        char buf[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (::poll(&p, 1, int(std::max<long>(left.count(), 1))) <= 0) return false;
            if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return true;
        }
        return false;
    }
};

// Length and FNV-1a hash of the bytes, in order.
std::string digest(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return fmt::format("{} {:016x}", bytes.size(), h);
}

// A front over a plain HTTP server whose head deadline outlasts every wait of these tests.
struct Front {
    kavrel::test::TempDir dir;
    std::shared_ptr<http::Server> server;
    std::thread serving;
    std::optional<TlsFront> front;

    explicit Front(const TlsFrontLimits& limits, std::size_t backing_per_client = 16) {
        ::signal(SIGPIPE, SIG_IGN);  // writes of the test's clients after the front hung up
        http::ServerLimits backing;
        backing.head_deadline = 4 * test::HANG_GUARD;
        backing.max_per_client = backing_per_client;
        auto bound = http::Server::bind("127.0.0.1", 0, backing);
        EXPECT_TRUE(bound);
        server = *bound;
        serving = std::thread([s = server] {
            http::serve_threads(*s, 64, http::Reply{503, {}, "Server busy"},
                                [](std::unique_ptr<http::ServerRequest> req) {
                                    if (req->target() == "/digest") {
                                        auto body = req->read_body_up_to(64 << 20);
                                        (void)req->respond({200, {}, body ? digest(*body) : body.error()});
                                        return;
                                    }
                                    const bool peer = req->target() == "/peer";
                                    (void)req->respond({200, {}, peer ? req->remote_ip().value_or("") : "hello"});
                                });
        });
        auto identity = load_identity(dir.path());
        EXPECT_TRUE(identity);
        auto started = start_tls_front(*identity, server->port(), 0, limits);
        EXPECT_TRUE(started) << (started ? "" : started.error());
        front = *started;
    }
    ~Front() {
        front->stop->fire();
        server->unblock();
        serving.join();
    }
    bool served_within(std::chrono::milliseconds within, const char* source = "127.0.0.1") const {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            std::string out;
            kavrel::test::run(fmt::format("curl -sk --max-time 2 --interface {} https://127.0.0.1:{}/", source, front->port),
                              &out);
            if (out == "hello") return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

TEST(ShareTlsFront, ClientsThatNeverFinishTheirFirstHeadGiveTheirRelaysBack) {
    TlsFrontLimits limits;
    limits.first_head = 1s;
    Front f(limits);
    // Every relay taken, from four addresses: silent after the handshake, or trickling a head.
    std::vector<std::unique_ptr<TlsClient>> holders;
    for (int a = 0; a < 4; ++a) {
        const auto source = fmt::format("127.0.0.{}", 10 + a);
        for (std::size_t i = 0; i < MAX_RELAYS / 4; ++i) {
            holders.push_back(std::make_unique<TlsClient>(f.front->port, source.c_str()));
            ASSERT_TRUE(holders.back()->handshaken());
        }
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Long: ";
        for (std::size_t i = 0; !stop; ++i) {
            for (std::size_t k = 0; k < holders.size(); k += 2) holders[k]->send(head.substr(std::min(i, head.size() - 1), 1));
            std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_TRUE(f.served_within(test::HANG_GUARD, "127.0.0.20"));
    for (auto& h : holders) EXPECT_TRUE(h->closed_within(test::HANG_GUARD));
    stop = true;
    trickle.join();
}

// The front passes on many records at once: a body of several MiB sent in one go and followed at
// once by the client's end still reaches the server whole and in order, and the answer comes back.
TEST(ShareTlsFront, ALargeBodyAndTheClientsEndBehindItArriveWholeAndAnswered) {
    Front f(TlsFrontLimits{});
    TlsClient c(f.front->port, "127.0.0.20");
    ASSERT_TRUE(c.handshaken());
    std::string body(5 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char((i * 7919) >> 3);
    const std::string request =
        fmt::format("PUT /digest HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", body.size()) + body;
    ASSERT_EQ(SSL_write(c.ssl, request.data(), int(request.size())), int(request.size()));
    SSL_shutdown(c.ssl);  // the end of the client's writing, right behind the body
    std::string answer;
    char buf[4096];
    for (int n; (n = SSL_read(c.ssl, buf, sizeof buf)) > 0;) answer.append(buf, std::size_t(n));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + digest(body))) << answer;
}

TEST(ShareTlsFront, OneAddressHoldsNoMoreThanItsShareOfRelays) {
    TlsFrontLimits limits;
    limits.max_per_client = 3;
    Front f(limits);
    std::vector<int> silent;
    // The front counts connections in the order it accepts them.
    for (int i = 0; i < 3; ++i) silent.push_back(connect_tcp(f.front->port, "127.0.0.30"));
    int extra = connect_tcp(f.front->port, "127.0.0.30");
    EXPECT_TRUE(test::closed_within(extra, 2s)) << "closed before any handshake";
    ::close(extra);
    for (int fd : silent) EXPECT_FALSE(test::closed_within(fd, 10ms));
    EXPECT_TRUE(f.served_within(test::HANG_GUARD, "127.0.0.31"));
    ::close(silent.back());
    silent.pop_back();
    EXPECT_TRUE(f.served_within(test::HANG_GUARD, "127.0.0.30")) << "a closed relay gives its place back";
    for (int fd : silent) ::close(fd);
}

TEST(ShareTlsFront, TheHttpServerSeesAndCapsTheRealPeer) {
    // The server behind allows two connections an address; the front alone would allow eight.
    Front f(TlsFrontLimits{}, 2);
    std::vector<std::unique_ptr<TlsClient>> mine;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(std::make_unique<TlsClient>(f.front->port, "127.0.0.40"));
        ASSERT_TRUE(mine.back()->handshaken());
    }
    EXPECT_TRUE(mine[2]->closed_within(test::HANG_GUARD)) << "past the address's cap at the server";
    EXPECT_FALSE(mine[0]->closed_within(10ms));
    std::string peer;
    kavrel::test::run(
        fmt::format("curl -sk --max-time 20 --interface 127.0.0.42 https://127.0.0.1:{}/peer", f.front->port), &peer);
    EXPECT_EQ(peer, "127.0.0.42");
    EXPECT_TRUE(f.served_within(test::HANG_GUARD, "127.0.0.41"));
}

// Four addresses keep every relay in its handshake and open a connection again each time the
// front closes one; an address with nothing waiting is served at every try, until every one of
// the attackers' first connections was closed and opened again.
TEST(ShareTlsFront, AFewAddressesHoldingEveryHandshakeLockNobodyOut) {
    TlsFrontLimits limits;
    limits.handshake = 2s;  // long enough for the fresh client's own handshake on a busy machine
    Front f(limits);
    struct Held {
        std::string source;
        int fd;
        bool first;  // opened before the fresh client came
    };
    std::vector<Held> held;
    for (int a = 0; a < 4; ++a) {
        for (std::size_t i = 0; i < MAX_RELAYS / 4; ++i) {
            const auto source = fmt::format("127.0.0.{}", 40 + a);
            held.push_back({source, connect_tcp(f.front->port, source.c_str()), true});
            ASSERT_GE(held.back().fd, 0);
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> first_closed{0};
    std::thread holders([&] {
        while (!stop) {
            std::vector<pollfd> fds;
            for (const auto& h : held) fds.push_back({h.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < held.size(); ++i) {
                char c;
                if (!fds[i].revents || ::recv(held[i].fd, &c, 1, MSG_DONTWAIT) > 0) continue;
                ::close(held[i].fd);
                if (held[i].first) ++first_closed;
                held[i].first = false;
                held[i].fd = connect_tcp(f.front->port, held[i].source.c_str());
            }
            std::this_thread::sleep_for(20ms);  // the attackers' pace: each refusal is seen at once
        }
        for (const auto& h : held) ::close(h.fd);
    });
    const auto until = std::chrono::steady_clock::now() + test::HANG_GUARD;
    int tries = 0, served = 0;
    while (first_closed < held.size() && std::chrono::steady_clock::now() < until) {
        std::string out;
        kavrel::test::run(
            fmt::format("curl -sk --max-time 5 --interface 127.0.0.50 https://127.0.0.1:{}/", f.front->port), &out);
        ++tries;
        served += out == "hello";
    }
    stop = true;
    holders.join();
    EXPECT_EQ(first_closed, held.size()) << "every first connection was closed by the front";
    EXPECT_GT(tries, 0);
    EXPECT_EQ(served, tries);
}

}  // namespace
}  // namespace kavrel::share
