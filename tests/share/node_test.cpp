/*
 * Starts real share nodes on loopback and checks them from outside with an HTTP client, raw
 * sockets, curl and openssl. The first tests cover names, status and the choice of ports, the next
 * the limit on requests in flight, and the rest the TLS front that relays to the HTTP server.
 * Different 127.0.0.x source addresses stand for different clients, because limits and peer
 * records go by address. Much of the node's work ends in its own time, so such results are polled
 * for with eventually.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "share/share.h"
#include "share/tls_front.h"
#include "node_support.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

using namespace std::chrono_literals;
using test_support::closed_within;
using test_support::connect_tcp;
using test_support::Node;
using kavrel::test::eventually;
using kavrel::test::HANG_GUARD;

// Drops the exit status: a failed command shows up as output that does not match what the caller
// expects.
std::string sh(const std::string& command) {
    std::string out;
    kavrel::test::run(command, &out);
    return out;
}

TEST(ShareNode, NamesAreTrimmedCutOrTakenFromTheComputer) {
    setenv("COMPUTERNAME", "Workshop", 1);
    // Two bytes per character make 200 bytes. A cut at 60 bytes would leave just 30 characters, so
    // the expected 120 bytes tell the two rules apart.
    const std::string hundred = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
        return s;
    }();
    struct Case {
        std::string requested;
        std::string name;
    } cases[] = {
        {"  Desk \t", "Desk"},
        {"   ", "Workshop"},
        {"", "Workshop"},
        {hundred, hundred.substr(0, 120)},  // 60 characters, not bytes
    };
    for (const auto& c : cases) {
        // No TLS is needed for names, and each node is stopped before the next one starts.
        Node node(false, c.requested);
        EXPECT_EQ(node.shared().me.name, c.name);
    }
    unsetenv("COMPUTERNAME");
}

TEST(ShareNode, StatusOfARunningAndOfNoNode) {
    Node node;
    auto s = status_of(&*node.running);
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.id, "0123456789abcdef");
    EXPECT_EQ(s.port, node.port());
    EXPECT_NE(s.tls_port, 0);
    EXPECT_EQ(s.fingerprint.size(), 64u);
    EXPECT_FALSE(s.discovery) << "no responder reachable in tests";
    // The device record that is served to others must agree with the status on port and
    // fingerprint.
    EXPECT_EQ(node.shared().me.tls, s.tls_port);
    EXPECT_EQ(node.shared().me.fp, s.fingerprint);
    // A machine without a LAN address has no URL to offer, so the list is empty there.
    if (auto ip = lan_ip()) EXPECT_EQ(s.urls, std::vector<std::string>{fmt::format("http://{}:{}/share", *ip, s.port)});
    else EXPECT_TRUE(s.urls.empty());

    // With no node the name comes from the environment, so it is pinned to a known value. The id
    // is then device_id(), not the fixed one that Node passes in.
    setenv("COMPUTERNAME", "Workshop", 1);
    auto off = status_of(nullptr);
    unsetenv("COMPUTERNAME");
    EXPECT_EQ(Json(off).dump(),
              Json({{"running", false}, {"id", device_id()}, {"name", "Workshop"}, {"platform", "linux"}, {"port", 0},
                    {"tls_port", 0}, {"fingerprint", ""}, {"discovery", false}, {"urls", Json::array()}})
                  .dump());
}

TEST(ShareNode, TakenPortsFallBackToFreeOnes) {
    // Hold both well-known ports; other tests running at the same time may have them for a moment.
    auto http_blocker = http::Server::bind("0.0.0.0", HTTP_PORT);
    auto tls_blocker = http::Server::bind("0.0.0.0", TLS_PORT);
    // At most 100 tries 50 ms apart, about five seconds. A port that is already held is not bound
    // again.
    for (int i = 0; i < 100 && (!http_blocker || !tls_blocker); ++i) {
        std::this_thread::sleep_for(50ms);
        if (!http_blocker) http_blocker = http::Server::bind("0.0.0.0", HTTP_PORT);
        if (!tls_blocker) tls_blocker = http::Server::bind("0.0.0.0", TLS_PORT);
    }
    // Without both ports the fallback cannot be provoked, so the test is skipped and not failed.
    if (!http_blocker || !tls_blocker) GTEST_SKIP() << "ports 4570 and 4571 are held by another program";
    Node node;
    EXPECT_NE(node.port(), HTTP_PORT);
    // Both checks are needed: a port of 0 would also differ from TLS_PORT, but would mean that TLS
    // had been turned off.
    EXPECT_NE(node.tls_port(), TLS_PORT);
    EXPECT_NE(node.tls_port(), 0);
    auto r = node.client().Get("/share");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(ShareNode, WithoutAnIdentityTheNodeRunsWithoutTls) {
    Node node(false);
    auto s = status_of(&*node.running);
    EXPECT_EQ(s.tls_port, 0);
    EXPECT_EQ(s.fingerprint, "");
    // The key is left out altogether, not written as 0 or null.
    EXPECT_EQ(device_json(node.shared().me).dump().find("\"tls\""), std::string::npos);

    // An identity whose key cannot be used: TLS is off, the node still runs.
    auto broken = start([](std::string_view, const Json&) {}, "id", "n", {}, TlsIdentity{"x", "y", "z"});
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->tls);
    EXPECT_FALSE(broken->shared->me.fp);
    // No Node owns this one, so it is stopped by hand.
    stop_running(std::move(*broken));
}

TEST(ShareNode, TheThirtyThirdRequestInFlightIsTurnedAwayBusy) {
    Node node(false);
    // Each holder announces a body it never sends, so its handler waits on it. They come from
    // several loopback addresses, eight each, so none runs into its own cap.
    int next = 0;
    const auto hold = [&] {
        const auto source = fmt::format("127.0.0.{}", 2 + next++ % (MAX_HANDLERS / 8));
        int fd = connect_tcp(node.port(), source.c_str());
        const std::string head = "POST /share/presence HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
        EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
        return fd;
    };
    // A holder that was answered (a probe took the last place first) holds nothing.
    const auto answered = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        // Readable within 1 ms means a reply or a closed connection; a holder that still waits has
        // nothing to read.
        return ::poll(&p, 1, 0) > 0;
    };
    std::vector<int> holders;
    for (std::size_t i = 0; i < MAX_HANDLERS; ++i) holders.push_back(hold());
    // The holders' handlers start in their own time: a probe let in meanwhile ends at once.
    std::optional<httplib::Response> busy;
    ASSERT_TRUE(eventually([&] {
        // Taken by reference so that a replacement lands in the vector. Refilling before each
        // probe brings the count back to the limit; a 200 just leads to another round.
        for (int& fd : holders)
            if (answered(fd)) {
                ::close(fd);
                fd = hold();
            }
        auto r = node.client().Get("/share");
        if (r && r->status == 503) busy = *r;
        return busy.has_value();
    })) << "every handler is taken";
    EXPECT_EQ(busy->body, "Server busy");
    // A prefix test, so a charset after the type is allowed.
    EXPECT_EQ(busy->get_header_value("Content-Type").rfind("text/plain", 0), 0u);

    ::close(holders.back());  // its handler fails to read and ends
    // Taken out so that the last loop does not close the same number twice, by which time it could
    // belong to another socket.
    holders.pop_back();
    EXPECT_TRUE(eventually([&] {
        auto r = node.client().Get("/share");
        return r && r->status == 200;
    })) << "the freed handler serves again";
    for (int fd : holders) ::close(fd);
}

TEST(ShareTls, ServesTheIdentityCertificateOverTls12And13) {
    Node node;
    const auto fp = *node.shared().me.fp;
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        // The echo ends openssl's input so that it quits after the handshake. Hashing the
        // certificate in DER form must give the announced fingerprint, whichever protocol version
        // was used.
        auto digest = sh(fmt::format("echo | timeout 20 openssl s_client -connect 127.0.0.1:{} {} 2>/dev/null | "
                                     "openssl x509 -outform DER | sha256sum",
                                     node.tls_port(), version));
        // sha256sum prints a file name after the digest, so the first 64 characters are compared.
        EXPECT_EQ(digest.substr(0, 64), fp) << version;
    }
    auto hello = sh(fmt::format("curl -sk --max-time 20 https://127.0.0.1:{}/share/hello", node.tls_port()));
    EXPECT_EQ(hello, device_json(node.shared().me).dump());
}

TEST(ShareTls, ClientIpIsThePeerBehindTheFrontOrTheDirectCaller) {
    Node node;
    auto presence = [&](const std::string& id, const std::string& url) {
        auto json = fmt::format(R"({{"id":"{}","name":"N","platform":"p"}})", id);
        return sh(fmt::format("curl -sk --max-time 20 --interface 127.0.0.2 -X POST -d '{}' {}", json, url));
    };
    // A reply with "inbox" shows that the presence was accepted, so the record read further down
    // exists.
    EXPECT_NE(presence("relayed", fmt::format("https://127.0.0.1:{}/share/presence", node.tls_port())).find("inbox"),
              std::string::npos);
    EXPECT_NE(presence("direct2", fmt::format("http://127.0.0.1:{}/share/presence", node.port())).find("inbox"),
              std::string::npos);
    ASSERT_TRUE(node.client().Post("/share/presence", R"({"id":"direct1","name":"N","platform":"p"})", "application/json"));
    auto& peers = node.shared().peers.value;
    // Through the front the server has to look up the real caller; the two direct calls below are
    // recorded under their own source address.
    EXPECT_EQ(peers.at("relayed").ip, "127.0.0.2");
    EXPECT_EQ(peers.at("direct2").ip, "127.0.0.2");
    EXPECT_EQ(peers.at("direct1").ip, "127.0.0.1");
    // A relay is removed from the table after the reply is out, hence the wait. An entry left
    // behind would give a later loopback connection from the same port the wrong address.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(node.shared().tls_peers->mutex);
        return node.shared().tls_peers->value.empty();
    })) << "entries end with their relay";
}

TEST(ShareTls, TheThirtyThirdConnectionIsClosedBeforeItsHandshake) {
    Node node;
    // From five addresses, each below its own share; the last one holds four.
    std::vector<int> silent;
    for (std::size_t i = 0; i < MAX_RELAYS; ++i) {
        int fd = connect_tcp(node.tls_port(), fmt::format("127.0.0.{}", i < 28 ? 2 + i % 4 : 6).c_str());
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    // The front counts connections in the order it accepts them. An address with a handshake of
    // its own still waiting gets no more (one with none would be taken in place of another's).
    int extra = connect_tcp(node.tls_port(), "127.0.0.6");
    ASSERT_GE(extra, 0);
    // Three seconds is well below the time a silent client is kept, so a close this early comes
    // from the limit and not from the handshake timeout.
    EXPECT_TRUE(closed_within(extra, 3s));
    ::close(extra);

    // A silent client sending garbage fails its handshake and gives its slot back.
    ::send(silent.back(), "junk\r\n\r\n", 8, MSG_NOSIGNAL);
    EXPECT_TRUE(closed_within(silent.back(), 3s));
    ::close(silent.back());
    silent.pop_back();
    const auto me = device_json(node.shared().me).dump();
    EXPECT_TRUE(eventually([&] {
        return sh(fmt::format("curl -sk --max-time 20 --interface 127.0.0.6 https://127.0.0.1:{}/share",
                              node.tls_port())) == me;
    })) << "the freed slot serves again";
    for (int fd : silent) ::close(fd);
}

TEST(ShareTls, ASilentClientIsDroppedAfterTenSeconds) {
    Node node;
    int fd = connect_tcp(node.tls_port());
    ASSERT_GE(fd, 0);
    const auto t0 = std::chrono::steady_clock::now();
    // Waits out the full eight seconds, during which the connection must stay open.
    EXPECT_FALSE(closed_within(fd, 8s));
    EXPECT_TRUE(closed_within(fd, HANG_GUARD));
    // The clock here starts after the connect, so the front's own timer may be slightly ahead; 9 s
    // leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 9s);
    ::close(fd);
}

TEST(ShareTls, WithoutTheHttpServerAHandshakenClientGetsNoReply) {
    kavrel::test::TempDir dir;
    auto identity = load_identity(dir.path());
    ASSERT_TRUE(identity);
    // A port nobody listens on: bind one and let it go.
    std::uint16_t dead_port = 0;
    {
        auto probe = http::Server::bind("127.0.0.1", 0);
        ASSERT_TRUE(probe);
        dead_port = (*probe)->port();
    }
    // The last argument asks for a free port, which is then read back from front->port.
    auto front = start_tls_front(*identity, dead_port, 0);
    ASSERT_TRUE(front) << front.error();
    std::string out;
    int rc = kavrel::test::run(fmt::format("curl -sk --max-time 10 https://127.0.0.1:{}/share", front->port), &out);
    // curl must fail and print nothing: with no server behind it, the front has no reply to pass
    // on and makes up none.
    EXPECT_NE(rc, 0);
    EXPECT_EQ(out, "");
    front->stop->fire();
}

TEST(ShareTls, StoppingCutsOpenRelaysAndClosesThePort) {
    auto node = std::make_unique<Node>();
    // Both ports are read now, because the accessors need a running node.
    const auto tls_port = node->tls_port();
    const auto http_port = node->port();
    int open_relay = connect_tcp(tls_port);
    ASSERT_GE(open_relay, 0);
    stop_running(std::move(*node->running));
    // Moving from an optional's value does not empty it. Without the reset the destructor would
    // stop the moved-from node a second time.
    node->running.reset();
    EXPECT_TRUE(closed_within(open_relay, HANG_GUARD));
    ::close(open_relay);
    for (auto port : {tls_port, http_port}) {
        int fd = connect_tcp(port);
        // Either result shows that nobody serves the port: a refused connect, or a connection that
        // ends without being used.
        EXPECT_TRUE(fd < 0 || closed_within(fd, HANG_GUARD)) << port;
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace
}  // namespace kavrel::share
