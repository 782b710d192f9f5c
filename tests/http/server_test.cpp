/*
 * These tests run the HTTP server on real loopback sockets and check what a client sees. In the
 * usual pattern a test gives a handler to Served, which binds a port, runs serve_threads on a
 * thread of its own and hands out httplib clients for that port. Handlers run on other threads
 * than the test body, so state they capture by reference must be declared before the Served and
 * outlive its destructor, which stops the server and joins. The tests of adopted streams,
 * unblocking and port conflicts work on Server directly, and raw sockets replace httplib where a
 * test must control when the peer reads or closes.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <httplib.h>

#include "support/eventually.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"

namespace kavrel::http {
namespace {

using namespace std::chrono_literals;

// A server on 127.0.0.1 whose requests go to `handler`, each on its own thread.
struct Served {
    std::shared_ptr<Server> server;
    // Its lambda reads `server` through `this`, so the object must stay where it is. It does: the
    // thread member rules out copies, and the declared destructor leaves no implicit move.
    std::thread accept;

    explicit Served(std::function<void(std::unique_ptr<ServerRequest>)> handler, std::size_t cap = 8) {
        // Port 0 lets the kernel pick a free port, so tests running side by side do not collide.
        // client() asks the server for the number.
        auto bound = Server::bind("127.0.0.1", 0);
        // ASSERT_TRUE would not compile here, because it returns from the enclosing function with
        // a value, which a constructor cannot do.
        EXPECT_TRUE(bound) << bound.error();
        server = *bound;
        // `handler` and `cap` are copied because they are constructor parameters, gone while the
        // thread still runs.
        accept = std::thread([this, handler, cap] {
            serve_threads(*server, cap, Reply{503, {{"Content-Type", "text/plain"}}, "Server busy"}, handler);
        });
    }
    ~Served() {
        // unblock() must come first: it makes serve_threads return, and without that the join
        // would wait for good. Leaving the thread unjoined would terminate the process.
        server->unblock();
        accept.join();
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        // The timeouts turn a server that never answers into a failed request instead of a hanging
        // test.
        c.set_read_timeout(30, 0);
        c.set_connection_timeout(5, 0);
        return c;
    }
};

TEST(HttpServer, HandlerStatusHeadersAndBodyPassUntouched) {
    Served s([](std::unique_ptr<ServerRequest> req) {
        // A ranged answer as a file server would give it; the layer must not second-guess it.
        (void)req->respond(Reply{206, {{"Content-Range", "bytes 0-2/10"}, {"X-Remote", *req->remote_ip()}}, "abc"});
    });
    auto c = s.client();
    auto r = c.Get("/file", {{"Range", "bytes=0-2"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, "abc");
    EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 0-2/10");
    EXPECT_EQ(r->get_header_value("X-Remote"), "127.0.0.1");

    // The handler ignores the method and gives the same 3-byte body for HEAD. The server has to
    // announce that length and hold back the body itself.
    auto h = c.Head("/file");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 206);
    EXPECT_EQ(h->get_header_value("Content-Length"), "3");
    EXPECT_EQ(h->body, "");
}

TEST(HttpServer, BodiesAreReadUnderALimitAndKeepAliveSurvives) {
    // The answer is "<bytes read>:<client port>". The client port identifies the connection, so
    // equal ports in two answers mean both requests used the same one.
    Served s([](std::unique_ptr<ServerRequest> req) {
        // Reaching the limit is not an error: the call returns what it has read so far, so the
        // 100000-byte body below is seen as 10 bytes.
        auto body = req->read_body_up_to(10);
        ASSERT_TRUE(body) << body.error();
        (void)req->respond(Reply{200, {}, std::to_string(body->size()) + ":" + std::to_string(req->remote_port())});
    });
    auto c = s.client();
    c.set_keep_alive(true);
    auto a = c.Post("/a", std::string(4, 'x'), "text/plain");
    auto b = c.Post("/b", std::string(6, 'y'), "text/plain");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->body.substr(0, 2), "4:");
    EXPECT_EQ(b->body.substr(0, 2), "6:");
    EXPECT_EQ(a->body.substr(2), b->body.substr(2)) << "the second request reused the connection";

    // Past the limit the reply comes early and the connection closes.
    auto big = c.Post("/c", std::string(100000, 'z'), "text/plain");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->body.substr(0, 3), "10:");
    // Most of the body was never read. On a kept connection those leftover bytes would be parsed
    // as the next request, so it cannot be reused.
    EXPECT_EQ(big->get_header_value("Connection"), "close");
}

TEST(HttpServer, ChunkedBodiesAreStreamed) {
    Served s([](std::unique_ptr<ServerRequest> req) {
        std::string all;
        // The buffer is smaller than the 13-byte write below, so that piece has to be carried over
        // several reads. The 19 bytes in all need at least three reads, then one that returns 0
        // for the end.
        char buf[7];
        for (;;) {
            auto n = req->read_body(buf);
            ASSERT_TRUE(n) << n.error();
            if (*n == 0) break;
            all.append(buf, *n);
        }
        (void)req->respond(Reply{200, {}, all});
    });
    auto c = s.client();
    // A content provider without a length makes httplib use chunked transfer encoding. done()
    // sends the closing chunk that lets the handler's loop see 0.
    auto r = c.Post("/up", [](size_t, httplib::DataSink& sink) {
        sink.write("hello ", 6);
        sink.write("chunked world", 13);
        sink.done();
        return true;
    }, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hello chunked world");
}

TEST(HttpServer, StreamedAnswersHaveTheirLengthAndAnAbortClosesTheConnection) {
    Served s([](std::unique_ptr<ServerRequest> req) {
        // Pulled after the handler returned: the reader owns its state.
        const bool abort = req->target() == "/abort";
        // The count lives on the heap because the handler's locals are gone when the reader runs.
        // The pointer also lets the reader, whose call operator is const, change the count.
        auto left = std::make_shared<std::size_t>(300000);
        // Open-ended: no length, the reader's 0 ends the body and the connection.
        const auto length = req->target() == "/open" ? UNTIL_END : *left;
        auto st = req->respond_stream(200, {{"Content-Type", "application/octet-stream"}}, length,
                                      [abort, left](std::span<char> out) -> Result<std::size_t> {
                                          // With 300000 announced, this fails once more than
                                          // 100000 bytes have been produced. The status line can
                                          // no longer change by then, so closing early is the only
                                          // way to tell the client.
                                          if (abort && *left < 200000) return fail("disk gone");
                                          // Once nothing is left, n is 0, which is the end signal
                                          // that the open-ended answer relies on.
                                          std::size_t n = std::min(out.size(), *left);
                                          std::fill_n(out.data(), n, 'q');
                                          *left -= n;
                                          return n;
                                      });
        // This holds for "/abort" as well, since the reader fails only after respond_stream has
        // returned.
        EXPECT_TRUE(st);
    });
    auto c = s.client();
    auto ok = c.Get("/full");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body.size(), 300000u);
    EXPECT_FALSE(c.Get("/abort")) << "a cut answer is not a complete response";
    auto open = s.client().Get("/open");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->body.size(), 300000u);
    EXPECT_FALSE(open->has_header("Content-Length"));
    EXPECT_EQ(open->get_header_value("Connection"), "close");
}

TEST(HttpServer, FileAnswersSendTheirRangeAndCloseTheirDescriptor) {
    kavrel::test::TempDir dir;
    std::string content(300000, '\0');
    // The repeating alphabet exposes a wrong offset: byte 100 is 'w' (100 % 26 = 22), while an
    // answer sent from the start of the file would begin with 'a'.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
    kavrel::test::write_file(dir / "f.bin", content);
    // Handlers on several threads append here, hence the mutex. The descriptors are looked at only
    // after the requests are over.
    std::vector<int> handed;
    std::mutex mutex;
    Served s([&](std::unique_ptr<ServerRequest> req) {
        // Each request opens its own descriptor and gives it up to respond_file, which has to
        // close it after a full answer, a HEAD and a cut answer alike.
        int fd = ::open((dir / "f.bin").c_str(), O_RDONLY | O_CLOEXEC);
        {
            std::lock_guard lock(mutex);
            handed.push_back(fd);
        }
        // "/short" announces more than the file holds: the answer is cut, its connection closed.
        const std::uint64_t length = req->target() == "/short" ? content.size() : 200000;
        (void)req->respond_file(206, {{"Content-Range", "bytes 100-200099/300000"}}, fd,
                                req->target() == "/short" ? 0 : 100, length);
    });
    auto c = s.client();
    auto r = c.Get("/range");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->get_header_value("Content-Length"), "200000");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 200000 bytes.
    EXPECT_TRUE(r->body == content.substr(100, 200000));
    auto h = c.Head("/range");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->get_header_value("Content-Length"), "200000");
    EXPECT_EQ(h->body, "");
    ASSERT_TRUE(c.Get("/range")) << "the connection is still usable after a HEAD";
    // The file shrinks only after the range requests, which need it whole. "/short" then announces
    // 300000 bytes from offset 0, and the file runs out after 1000.
    std::filesystem::resize_file(dir / "f.bin", 1000);
    EXPECT_FALSE(s.client().Get("/short")) << "a cut answer is not a complete response";
    std::lock_guard lock(mutex);
    // Two GETs and one HEAD of "/range", and one GET of "/short".
    ASSERT_EQ(handed.size(), 4u);
    // Closed: the number is free or taken by something else since.
    const auto still_the_file = [&](int fd) {
        // With an error code, a descriptor that is no longer open yields an empty path, which
        // differs from the file's, instead of an exception.
        std::error_code ec;
        return std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec) == dir / "f.bin";
    };
    // The client can have its whole answer before the server gets round to closing the file, so
    // the check is repeated for a while.
    for (int fd : handed) EXPECT_TRUE(kavrel::test::eventually([&] { return !still_the_file(fd); })) << fd;
}

TEST(HttpServer, AnAdoptedStreamIsServedAsItsRealPeerAndCountsTowardIt) {
    ServerLimits limits;
    limits.max_per_client = 2;
    auto bound = Server::bind("127.0.0.1", 0, limits);
    ASSERT_TRUE(bound);
    auto server = *bound;
    std::thread serving([&] {
        serve_threads(*server, 4, Reply{503, {}, "busy"}, [](std::unique_ptr<ServerRequest> req) {
            (void)req->respond(Reply{200, {}, fmt::format("{} {}", *req->remote_ip(), req->remote_port())});
        });
    });
    // A running server can be looked up by its port within the process. The last line of the test
    // checks that the entry goes away.
    EXPECT_EQ(Server::listening_on(server->port()), server);
    auto adopted = [&](const char* peer) -> int {
        // The server gets pair[1] and the test keeps pair[0]. A Unix socket pair has no IP
        // address, so the peer's address and port are passed to adopt explicitly.
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        if (!server->adopt(pair[1], peer, 4242)) {
            ::close(pair[0]);
            return -1;
        }
        return pair[0];
    };
    const auto ask = [](int fd) {
        const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        (void)::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[512];
        // The connection stays open after the answer, so there is no end of stream to wait for.
        // Reading stops once the head is complete and the text ends with the port, the last part
        // of the body. A timeout or a close returns what has come so far, and the caller's check
        // then fails.
        while (got.find("\r\n\r\n") == std::string::npos || !got.ends_with("4242")) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(kavrel::test::HANG_GUARD.count())) != 1) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
        return got;
    };
    int first = adopted("192.0.2.7");
    int second = adopted("192.0.2.7");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(ask(first).ends_with("\r\n\r\n192.0.2.7 4242"));
    // `second` has not sent a request yet and still counts: the cap is on open streams, not on
    // requests in progress.
    EXPECT_EQ(adopted("192.0.2.7"), -1) << "the peer's cap counts adopted streams";
    int other = adopted("192.0.2.8");
    ASSERT_GE(other, 0);
    EXPECT_TRUE(ask(other).ends_with("192.0.2.8 4242"));
    ::close(first);
    EXPECT_TRUE(kavrel::test::eventually([&] {
        int again = adopted("192.0.2.7");
        // The successful try closes its stream at once, since only being let in matters here.
        if (again >= 0) ::close(again);
        return again >= 0;
    })) << "a closed stream gives its place back";
    ::close(second);
    ::close(other);
    // No Served is at work here, so the test must unblock the server before it joins.
    server->unblock();
    serving.join();
    // The entry is gone although `server` still holds a reference: it ends with the serving, not
    // with the object.
    EXPECT_EQ(Server::listening_on(server->port()), nullptr);
}

TEST(HttpServer, FileAnswersSendTheirRangeAndHeadGetsTheHeadAlone) {
    kavrel::test::TempDir dir;
    std::string content;
    // Each 16-byte block holds its own number, so no two blocks are alike and misplaced bytes
    // show. The range from 1000 starts in the middle of block 62 and ends well before the file's
    // 160000 bytes do.
    for (int i = 0; i < 10000; ++i) content += fmt::format("{:016}", i);
    const auto path = dir / "file";
    kavrel::test::write_file(path, content);
    Served s([&](std::unique_ptr<ServerRequest> req) {
        // "/empty" asks for zero bytes of a file that has some. That must still be a complete
        // answer with a length of 0.
        const auto [offset, length] = req->target() == "/empty" ? std::pair(0, 0) : std::pair(1000, 100000);
        EXPECT_TRUE(req->respond_file(200, {{"Content-Type", "application/octet-stream"}},
                                      ::open(path.c_str(), O_RDONLY | O_CLOEXEC), offset, length));
    });
    auto c = s.client();
    for (int again = 0; again < 2; ++again) {  // the connection is kept for the next request
        auto r = c.Get("/");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, content.substr(1000, 100000));
    }
    auto head = c.Head("/");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), "100000");
    EXPECT_EQ(head->body, "");
    auto empty = c.Get("/empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
    EXPECT_EQ(empty->body, "");
}

// sendfile cannot be told not to raise SIGPIPE, which ends the process: clients that stop
// sending, then go away with bytes of a file answer still coming, leave the server serving.
TEST(HttpServer, ClientsGoneDuringFileAnswersLeaveTheServerRunning) {
    kavrel::test::TempDir dir;
    const auto big = dir / "big";
    kavrel::test::write_file(big, "");
    // Resizing gives the file 64 MiB without writing them. That is far more than the socket
    // buffers take, so the server is still sending when the client leaves.
    std::filesystem::resize_file(big, 64u << 20);
    Served s([&](std::unique_ptr<ServerRequest> req) {
        if (req->target() != "/big") return (void)req->respond({200, {}, "ok"});
        (void)req->respond_file(200, {}, ::open(big.c_str(), O_RDONLY | O_CLOEXEC), 0, 64u << 20);
    });
    // Whether a send meets the reset depends on timing, so a single round could miss it.
    for (int i = 0; i < 20; ++i) {
        int fd = kavrel::test::connect_tcp(s.server->port(), "127.0.0.1", 4096);
        ASSERT_GE(fd, 0);
        const std::string get = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
        pollfd p{fd, POLLIN, 0};
        // Waiting for the first bytes makes sure the file answer is under way before the client
        // turns away.
        ASSERT_EQ(::poll(&p, 1, int(kavrel::test::HANG_GUARD.count())), 1);
        char buf[4096];
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        // Half-closed, the connection takes the server's next bytes; closed with some unread, it
        // is reset, and the server's next send fails with EPIPE.
        ::shutdown(fd, SHUT_WR);
        // Unread bytes must be waiting at the close, because without them it would be an orderly
        // end rather than a reset.
        ASSERT_EQ(::poll(&p, 1, int(kavrel::test::HANG_GUARD.count())), 1);
        ::close(fd);
    }
    // The server shares the test's process, so a SIGPIPE would already have ended the test itself.
    // This request shows that new connections are still served too.
    auto r = s.client().Get("/small");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
}

TEST(HttpServer, RequestsBeyondTheCapGetTheBusyReplyWhileIdleConnectionsDoNotCount) {
    std::promise<void> release;
    // A shared future lets both held handlers wait for the one promise.
    auto released = release.get_future().share();
    std::atomic<int> held{0};
    Served s(
        [&](std::unique_ptr<ServerRequest> req) {
            if (req->target() == "/hold") {
                ++held;
                released.wait();
            }
            (void)req->respond(Reply{200, {}, "done"});
        },
        2);
    // Idle kept-alive connections first: they hold no handler.
    std::vector<httplib::Client> idle;
    // Four idle connections are twice the cap. If they took places, the holders below would be
    // turned away and `held` would never reach 2.
    for (int i = 0; i < 4; ++i) {
        idle.push_back(s.client());
        idle.back().set_keep_alive(true);
        ASSERT_TRUE(idle.back().Get("/quick"));
    }
    std::vector<std::thread> holders;
    for (int i = 0; i < 2; ++i) holders.emplace_back([&] { (void)s.client().Get("/hold"); });
    // Both places must be taken before the probe, or "/quick" could slip into a free one and get
    // 200.
    ASSERT_TRUE(kavrel::test::eventually([&] { return held == 2; }));
    auto busy = s.client().Get("/quick");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->body, "Server busy");
    // The holders wait for their answers, so they can be joined only after the release.
    release.set_value();
    for (auto& t : holders) t.join();
    // The holders' handlers give their places back just after their answers.
    EXPECT_TRUE(kavrel::test::eventually([&] {
        auto again = s.client().Get("/quick");
        return again && again->status == 200;
    }));
}

TEST(HttpServer, AKeptAliveClientIsNotRefusedWhileItsLastHandlerWindsDown) {
    // The handler goes on for a while after answering; the same connection's next request must
    // wait for it rather than find the only place taken and get the busy reply.
    Served s(
        [](std::unique_ptr<ServerRequest> req) {
            (void)req->respond(Reply{200, {}, "done"});
            std::this_thread::sleep_for(50ms);
        },
        1);
    auto c = s.client();
    c.set_keep_alive(true);
    // The second and third requests are sent while the handler before them is still in its 50 ms
    // sleep, holding the single place.
    for (int i = 0; i < 3; ++i) {
        auto r = c.Get("/quick");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << "request " << i;
    }
}

TEST(HttpServer, UnblockEndsTheWaitAndFreesThePort) {
    auto bound = Server::bind("127.0.0.1", 0);
    ASSERT_TRUE(bound);
    auto server = *bound;
    const auto port = server->port();
    // recv() returns null once the server is unblocked, which tells a serving loop to stop.
    auto waiter = std::async(std::launch::async, [&] { return server->recv() == nullptr; });
    // The pause gives the waiter time to be inside recv(), so that unblock() has a blocked call to
    // wake.
    std::this_thread::sleep_for(50ms);
    server->unblock();
    ASSERT_EQ(waiter.wait_for(kavrel::test::HANG_GUARD), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    // `server` is still alive here, so the port must have been given up by unblocking, not by
    // destroying the object.
    auto again = Server::bind("127.0.0.1", port);
    EXPECT_TRUE(again) << (again ? "" : again.error());
}

TEST(HttpServer, ATakenPortIsAnError) {
    // `first` stays in scope and keeps its port while the second bind is tried.
    auto first = Server::bind("127.0.0.1", 0);
    ASSERT_TRUE(first);
    auto second = Server::bind("127.0.0.1", (*first)->port());
    EXPECT_FALSE(second);
}

}  // namespace
}  // namespace kavrel::http
