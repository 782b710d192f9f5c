// Clients that hold a server's places by being slow or many: a head sent a byte at a time, an
// answer read a byte at a time, many connections from one address. Each must lose its places
// while another client is still served. The limits are shortened so the tests run in seconds.
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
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

TEST(HttpServerLimits, HeadsThatNeverCompleteLoseTheirConnectionsAtTheDeadline) {
    ServerLimits limits;
    limits.max_connections = 6;
    limits.head_deadline = 1s;
    Served s(limits, 8, quick);
    // Every place taken: half by clients that say nothing, half by clients that send a byte of
    // their head well inside the deadline, again and again, and never finish it.
    std::vector<int> holders;
    for (int i = 0; i < 6; ++i) {
        int fd = connect_tcp(s.server->port());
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

// Streamed and file answers alike.
TEST(HttpServerLimits, AnAnswerItsClientBarelyReadsIsDropped) {
    kavrel::test::TempDir dir;
    const auto big = dir / "big", medium = dir / "medium";
    ASSERT_EQ(kavrel::test::run(fmt::format("truncate -s 1G '{}' && truncate -s 32M '{}'", big.string(), medium.string())), 0);
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "file" : "stream");
        ServerLimits limits;
        limits.min_send_rate = 256 * 1024;
        limits.send_rate_window = 1s;
        std::atomic<int> dropped{0};
        // One handler place, taken by a download of a gigabyte that is never read.
        Served s(limits, 1, [&](std::unique_ptr<ServerRequest> req) {
            if (req->target() == "/quick") return quick(std::move(req));
            std::uint64_t left = req->target() == "/big" ? 1ull << 30 : 32u << 20;
            Status st;
            if (from_file) {
                const auto& path = req->target() == "/big" ? big : medium;
                st = req->respond_file(200, {}, ::open(path.c_str(), O_RDONLY | O_CLOEXEC), 0, left);
            } else {
                st = req->respond_stream(200, {}, left, [&](std::span<char> out) -> Result<std::size_t> {
                    const auto n = std::size_t(std::min<std::uint64_t>(out.size(), left));
                    std::fill_n(out.data(), n, 'q');
                    left -= n;
                    return n;
                });
            }
            if (!st) ++dropped;
        });
        int slow = connect_tcp(s.server->port());
        ASSERT_GE(slow, 0);
        const std::string get = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::send(slow, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
        pollfd started{slow, POLLIN, 0};
        ASSERT_EQ(::poll(&started, 1, int(HANG_GUARD.count())), 1)
            << "the answer has started, so its handler holds the one place";
        std::atomic<bool> stop{false};
        std::thread sip([&] {
            char c;
            while (!stop && ::recv(slow, &c, 1, MSG_DONTWAIT) != 0) std::this_thread::sleep_for(20ms);
        });
        EXPECT_TRUE(s.served_within(HANG_GUARD));
        EXPECT_EQ(dropped, 1);
        stop = true;
        sip.join();
        ::close(slow);

        // A client that reads as it should gets the whole answer under the same limits.
        httplib::Client c("127.0.0.1", s.server->port());
        c.set_read_timeout(10, 0);
        auto r = c.Get("/medium");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body.size(), 32u << 20);
        EXPECT_EQ(dropped, 1);
    }
}

TEST(HttpServerLimits, OneAddressGetsNoMoreThanItsShareOfConnections) {
    struct Case {
        bool cap_loopback;
        const char* source;
        bool third_refused;
    } cases[] = {
        {true, "127.0.0.2", true},
        // This machine's own relays speak for many clients and cap them themselves.
        {false, "127.0.0.1", false},
        {false, "127.0.0.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        ServerLimits limits;
        limits.max_connections = 8;
        limits.max_per_client = 2;
        limits.cap_loopback = c.cap_loopback;
        Served s(limits, 8, quick);
        std::vector<int> mine;
        for (int i = 0; i < 3; ++i) mine.push_back(connect_tcp(s.server->port(), c.source));
        EXPECT_FALSE(closed_within(mine[0], 300ms));
        EXPECT_FALSE(closed_within(mine[1], 10ms));
        // Refused at once; let in, it would wait for its head for the default ten seconds.
        EXPECT_EQ(closed_within(mine[2], c.third_refused ? 3s : 300ms), c.third_refused);
        EXPECT_TRUE(s.served_within(HANG_GUARD, "127.0.0.3"));
        for (int fd : mine) ::close(fd);
        // Closed connections give their places back.
        EXPECT_TRUE(s.served_within(HANG_GUARD, c.source));
    }
}

}  // namespace
}  // namespace kavrel::http
