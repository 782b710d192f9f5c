// Clients that hold a server's places by being slow or many: a head sent a byte at a time, an
// answer read slowly or not at all, many connections from one address, thousands of idle ones.
// Each must lose its places (or hold none) while another client is still served. The limits are
// shortened so the tests run in seconds.
#include "http/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <httplib.h>

#include "support/eventually.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"

namespace kavrel::http {
namespace {

using namespace std::chrono_literals;
using test::closed_within;
using test::connect_tcp;
using test::HANG_GUARD;

// Another client is served within this, whatever the others do.
constexpr auto SERVED_WITHIN = 2s;

struct Served {
    std::shared_ptr<Server> server;
    std::thread accept;

    Served(const ServerLimits& limits, std::size_t cap, std::function<void(std::unique_ptr<ServerRequest>)> handler) {
        auto bound = Server::bind("127.0.0.1", 0, limits);
        EXPECT_TRUE(bound) << bound.error();
        server = *bound;
        accept = std::thread([this, handler, cap] {
            serve_threads(*server, cap, Reply{503, {}, "Server busy"}, handler);
        });
    }
    ~Served() {
        server->unblock();
        accept.join();
    }
    // Whether a plain GET from `source` gets its 200 within `within`, retrying while refused.
    bool served_within(std::chrono::milliseconds within, const char* source = "127.0.0.1") const {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            httplib::Client c("127.0.0.1", server->port());
            c.set_interface(source);
            c.set_read_timeout(1, 0);
            c.set_connection_timeout(1, 0);
            if (auto r = c.Get("/quick"); r && r->status == 200) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

void quick(std::unique_ptr<ServerRequest> req) { (void)req->respond(Reply{200, {}, "ok"}); }

// A streamed answer of `length` bytes that counts, when it ends, whether all of it was pulled.
struct Streams {
    std::atomic<int> whole{0};
    std::atomic<int> cut{0};

    void answer(ServerRequest& req, std::uint64_t length) {
        struct Source {
            Streams& streams;
            std::uint64_t left;
            ~Source() { ++(left == 0 ? streams.whole : streams.cut); }
        };
        auto source = std::make_shared<Source>(*this, length);
        (void)req.respond_stream(200, {}, length, [source](std::span<char> out) -> Result<std::size_t> {
            const auto n = std::size_t(std::min<std::uint64_t>(out.size(), source->left));
            std::fill_n(out.data(), n, 'q');
            source->left -= n;
            return n;
        });
    }
};

// A request from `source` on a connection with a small receive buffer.
int small_window_client(std::uint16_t port, const char* source, const std::string& target) {
    int fd = connect_tcp(port, source, 4096);
    if (fd < 0) return fd;
    const auto get = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    return fd;
}

// Reads up to `n` bytes without waiting; false once the peer has closed.
bool sip(int fd, std::size_t n, std::string* first = nullptr) {
    std::vector<char> buf(n);
    ssize_t got = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (got > 0 && first && first->empty()) first->assign(buf.data(), std::size_t(got));
    return got != 0 && !(got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Whether the server hangs up within `timeout`, reading away whatever it had sent.
bool hung_up_within(int fd, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    char buf[64 * 1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    }
}

// Raises the soft descriptor limit to the hard one; whether that allows `needed` descriptors.
bool raise_descriptor_limit(rlim_t needed) {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    rl.rlim_cur = rl.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur >= needed;
}

std::size_t rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    return 0;
}

TEST(HttpServerLimits, HeadsThatNeverCompleteLoseTheirConnectionsAtTheDeadline) {
    ServerLimits limits;
    limits.max_connections = 6;
    limits.head_deadline = 1s;
    Served s(limits, 8, quick);
    // Every place taken: half by clients that say nothing, half by clients that send a byte of
    // their head well inside the deadline, again and again, and never finish it.
    std::vector<int> holders;
    for (int i = 0; i < 6; ++i) {
        int fd = connect_tcp(s.server->port(), i % 2 ? "127.0.0.2" : "127.0.0.3");
        ASSERT_GE(fd, 0);
        holders.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::string head = "GET /quick HTTP/1.1\r\nHost: x\r\nX-Long: ";
        for (std::size_t i = 0; !stop; ++i) {
            for (std::size_t k = 3; k < holders.size(); ++k)
                (void)::send(holders[k], &head[std::min(i, head.size() - 1)], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(200ms);
    {
        // Not yet answered once, none of them is idle: the newcomer is the one refused.
        int extra = connect_tcp(s.server->port());
        EXPECT_TRUE(closed_within(extra, 500ms)) << "the server is full";
        ::close(extra);
    }
    EXPECT_TRUE(s.served_within(HANG_GUARD));
    for (int fd : holders) EXPECT_TRUE(closed_within(fd, HANG_GUARD));
    stop = true;
    trickle.join();
    for (int fd : holders) ::close(fd);
}

// A head that completes just as its deadline passes is either dropped before it reaches a
// handler or answered: a deadline that fired while the head was being read must not close the
// connection under the handler that got it.
TEST(HttpServerLimits, AHeadCompletedAtItsDeadlineIsAnsweredOnceItReachedAHandler) {
    ServerLimits limits;
    limits.head_deadline = 20ms;
    std::atomic<int> handled{0};
    Served s(limits, 64, [&](std::unique_ptr<ServerRequest> req) {
        ++handled;
        std::this_thread::sleep_for(5ms);  // the connection is the handler's meanwhile
        (void)req->respond(Reply{200, {{"Connection", "close"}}, "ok"});
    });
    // A long head takes a while to parse, so the deadline often passes while it is.
    const std::string start = "GET /quick HTTP/1.1\r\nHost: x\r\n";
    const std::string rest = "X-Pad: " + std::string(48 * 1024, 'p') + "\r\n\r\n";
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                int fd = connect_tcp(s.server->port(), "127.0.0.1");
                if (fd < 0) continue;
                (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                // Around the deadline, a little earlier or later each time.
                std::this_thread::sleep_for(std::chrono::microseconds(17'000 + (i * 8 + t) * 20));
                (void)::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                std::string reply;
                char buf[4096];
                pollfd p{fd, POLLIN, 0};
                while (::poll(&p, 1, int(HANG_GUARD.count())) == 1) {
                    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    reply.append(buf, std::size_t(n));
                }
                if (reply.starts_with("HTTP/1.1 200")) ++answered;
                ::close(fd);
            }
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(answered.load(), handled.load());
    EXPECT_TRUE(s.served_within(SERVED_WITHIN)) << "no connection was left holding its place";
}

TEST(HttpServerLimits, SlowAndStalledReadersHoldNoHandlerAndStalledOnesAreDropped) {
    ServerLimits limits;
    // Well below what the slow readers take: their small receive windows open in bursts, some
    // seconds apart on a busy machine.
    limits.min_send_rate = 256;
    limits.send_rate_window = 4s;
    Streams streams;
    // Two handler places for sixteen downloads: each handler hands its stream over and returns.
    Served s(limits, 2, [&](std::unique_ptr<ServerRequest> req) {
        if (req->target() == "/quick") return quick(std::move(req));
        streams.answer(*req, 256u << 20);
    });
    std::vector<int> slow, stalled;
    // One after the other: each answer has begun, so its handler is done, before the next asks.
    auto start = [&](std::vector<int>& into, const char* source) {
        into.push_back(small_window_client(s.server->port(), source, "/big"));
        ASSERT_GE(into.back(), 0);
        pollfd p{into.back(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, int(HANG_GUARD.count())), 1);
    };
    for (int i = 0; i < 8; ++i) {
        start(slow, "127.0.0.2");
        start(stalled, "127.0.0.3");
    }
    // The slow ones read 2 KiB a second; the stalled ones read nothing.
    std::vector<std::string> first(slow.size());
    std::atomic<bool> stop{false};
    std::atomic<int> slow_closed{0};
    std::thread reading([&] {
        std::vector<bool> open(slow.size(), true);
        while (!stop) {
            for (std::size_t i = 0; i < slow.size(); ++i)
                if (open[i] && !sip(slow[i], 512, &first[i])) {
                    open[i] = false;
                    ++slow_closed;
                }
            std::this_thread::sleep_for(250ms);
        }
    });
    // Throughout, for several windows, another client gets its answer at once.
    const auto until = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < until) ASSERT_TRUE(s.served_within(SERVED_WITHIN, "127.0.0.4"));
    EXPECT_TRUE(test::eventually([&] { return streams.cut == 8; })) << "the stalled answers end";
    for (int fd : stalled) EXPECT_TRUE(hung_up_within(fd, HANG_GUARD));
    EXPECT_TRUE(s.served_within(SERVED_WITHIN, "127.0.0.4"));
    stop = true;
    reading.join();
    EXPECT_EQ(slow_closed, 0) << "a slow but steady reader keeps its answer";
    for (const auto& f : first) EXPECT_TRUE(f.starts_with("HTTP/1.1 200")) << f.substr(0, 40);
    for (int fd : slow) ::close(fd);
    for (int fd : stalled) ::close(fd);
}

// Streamed and file answers alike.
TEST(HttpServerLimits, TheRateWindowSpansTheWholeAnswerNotEachChunk) {
    // The client takes a chunk now and then, each well within a window, but far less than the
    // minimum over any window: the answer is dropped all the same, and the well-read one is not.
    kavrel::test::TempDir dir;
    const auto big = dir / "big", medium = dir / "medium";
    kavrel::test::write_file(big, "");
    kavrel::test::write_file(medium, "");
    std::filesystem::resize_file(big, 1ull << 30);
    std::filesystem::resize_file(medium, 32u << 20);
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "file" : "stream");
        ServerLimits limits;
        limits.min_send_rate = 256 * 1024;
        limits.send_rate_window = 1s;
        Streams streams;
        Served s(limits, 4, [&](std::unique_ptr<ServerRequest> req) {
            const bool is_big = req->target() == "/big";
            if (!from_file) return streams.answer(*req, is_big ? 1ull << 30 : 32u << 20);
            const auto& path = is_big ? big : medium;
            (void)req->respond_file(200, {}, ::open(path.c_str(), O_RDONLY | O_CLOEXEC), 0,
                                    std::filesystem::file_size(path));
        });
        int slow = small_window_client(s.server->port(), "127.0.0.2", "/big");
        ASSERT_GE(slow, 0);
        std::atomic<bool> stop{false};
        std::atomic<bool> closed{false};
        std::thread reading([&] {
            while (!stop && !closed) {
                if (!sip(slow, 16 * 1024)) closed = true;
                std::this_thread::sleep_for(200ms);
            }
        });
        EXPECT_TRUE(test::eventually([&] { return closed.load(); })) << "dropped for its rate";
        stop = true;
        reading.join();
        ::close(slow);
        if (!from_file) {
            EXPECT_EQ(streams.cut, 1);
        }

        httplib::Client c("127.0.0.1", s.server->port());
        c.set_read_timeout(10, 0);
        auto r = c.Get("/medium");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body.size(), 32u << 20);
        if (!from_file) {
            EXPECT_TRUE(test::eventually([&] { return streams.whole == 1; }));
        }
    }
}

TEST(HttpServerLimits, OneAddressGetsNoMoreThanItsShareOfConnectionsLoopbackIncluded) {
    for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(source);
        ServerLimits limits;
        limits.max_connections = 8;
        limits.max_per_client = 2;
        Served s(limits, 8, quick);
        std::vector<int> mine;
        for (int i = 0; i < 3; ++i) mine.push_back(connect_tcp(s.server->port(), source));
        EXPECT_FALSE(closed_within(mine[0], 300ms));
        EXPECT_FALSE(closed_within(mine[1], 10ms));
        // Refused at once; let in, it would wait for its head for the default ten seconds.
        EXPECT_TRUE(closed_within(mine[2], 3s));
        EXPECT_TRUE(s.served_within(SERVED_WITHIN, "127.0.0.3"));
        for (int fd : mine) ::close(fd);
        // Closed connections give their places back.
        EXPECT_TRUE(s.served_within(HANG_GUARD, source));
    }
}

TEST(HttpServerLimits, ThousandsOfIdleConnectionsCostLittleAndLeaveOthersServed) {
    // Both ends of each connection live in this process.
    if (!raise_descriptor_limit(4500)) GTEST_SKIP() << "the descriptor limit leaves no room for 2,000 connections";
    ServerLimits limits;
    limits.max_per_client = 4096;
    Served s(limits, 4, quick);
    const auto before = rss_kib();
    std::vector<int> idle;
    const std::string get = "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 2000; ++i) {
        int fd = connect_tcp(s.server->port(), "127.0.0.1");
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
        // Each answered once and then kept alive with nothing more to say.
        ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, int(HANG_GUARD.count())), 1) << i;
        char buf[256];
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0) << i;
    }
    EXPECT_TRUE(s.served_within(SERVED_WITHIN, "127.0.0.2"));
    const auto after = rss_kib();
    // A socket and a small buffer each, not a thread with its stack.
    EXPECT_LT(after - std::min(after, before), 64u * 1024) << before << " KiB before, " << after << " after";
    EXPECT_FALSE(closed_within(idle.front(), 10ms)) << "nothing made them close";
    for (int fd : idle) ::close(fd);
}

TEST(HttpServerLimits, AtTheTotalTheLongestIdleConnectionMakesRoom) {
    ServerLimits limits;
    limits.max_connections = 4;
    Served s(limits, 4, quick);
    const std::string get = "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(connect_tcp(s.server->port(), "127.0.0.2"));
        ASSERT_EQ(::send(idle.back(), get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
        pollfd p{idle.back(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, int(HANG_GUARD.count())), 1);
        char buf[256];
        ASSERT_GT(::recv(idle.back(), buf, sizeof buf, 0), 0);
    }
    EXPECT_TRUE(s.served_within(SERVED_WITHIN, "127.0.0.3"));
    EXPECT_TRUE(closed_within(idle[0], HANG_GUARD)) << "the first to go idle is the first closed";
    EXPECT_FALSE(closed_within(idle[3], 10ms));
    for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace kavrel::http
