// What keeps the tunnel from opening more than it should: loopback-only servers, plain
// connections, the token in logs, stopping, certificates.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "archive/zip_fixture.h"
#include "opds_tunnel/tunnel_env.h"
#include "support/temp_dir.h"

namespace kavrel::opds_tunnel::test {
namespace {

using kavrel::test::TempDir;

// The log facade reads KAVREL_LOG once, so it is set before any test runs.
const bool LOG_ON = [] { return setenv("KAVREL_LOG", "info", 1) == 0; }();

using TunnelSafety = TunnelTest;

// Asks the same server directly, directly with the relayed mark, and through the tunnel; only the
// unmarked request may get the catalogue.
TEST_F(TunnelSafety, ALoopbackOnlyServerRefusesRelayedRequests) {
    TempDir lib;
    kavrel::test::write_zip(lib / "Tom" / "volumes cbz" / "Tom v01.cbz", {{"p1.jpg", "a"}});
    const auto port = listen_port();
    ASSERT_TRUE(opds::opds_start({lib.path().string()}, port, "", "", "local"));
    std::string out;
    const auto base = fmt::format("http://127.0.0.1:{}/opds", port);
    EXPECT_EQ(kavrel::test::run(fmt::format("curl -s -o /dev/null -w '%{{http_code}}' {}", base), &out), 0);
    EXPECT_EQ(out, "200");
    out.clear();
    EXPECT_EQ(kavrel::test::run(fmt::format("curl -s -w ' %{{http_code}}' -H 'X-Kavrel-Relayed: 1' {}", base), &out), 0);
    EXPECT_EQ(out, "Forbidden 403");

    FakeRelay relay;
    start(relay, port);
    // The relay tries to switch the mark off with its own header. The 403 below shows that a
    // header in the frame cannot undo what the agent sends.
    relay.send(req_frame("r", "/opds", {{"headers", {{"x-kavrel-relayed", "0"}}}}));
    // Waiting for "end" first means the body is complete when body_of() takes its snapshot.
    ASSERT_TRUE(relay.wait_frame("end", "r"));
    EXPECT_EQ((*relay.wait_frame("res", "r"))["status"], 403);
    EXPECT_EQ(relay.body_of("r"), "Forbidden");
}

TEST_F(TunnelSafety, PlainWsToAnotherHostOpensNothing) {
    RecordingClock clock(std::chrono::milliseconds(1));
    FakeRelay relay;
    // 0.0.0.0 would reach this machine's relay if the agent dialled it.
    ASSERT_TRUE(opds_tunnel_start("tok", fmt::format("ws://0.0.0.0:{}/opds-agent", relay.port()), 4568, "", ""));
    // Three recorded waits show that the agent kept retrying, so the zero opens below do not come
    // from an agent that never tried.
    ASSERT_TRUE(eventually([&] { return clock.waits().size() >= 3; }));
    // Leaves time for a late connection to show up before its absence is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(relay.count([](const Json& e) { return e["ev"] == "open"; }), 0u);
    EXPECT_FALSE(opds_tunnel_status()->connected);
    (void)opds_tunnel_stop();
    // Addresses that are not WebSocket addresses at all fail the same way.
    for (const std::string bad : {"http://127.0.0.1:1/opds-agent", "not a url", ""}) {
        // The clock is shared by all rounds, so each address is measured against the count from
        // before its own start.
        const auto before = clock.waits().size();
        // A bad address does not make the start fail: the call succeeds and the failure shows only
        // as a retry wait.
        ASSERT_TRUE(opds_tunnel_start("tok", bad, 4568, "", ""));
        EXPECT_TRUE(eventually([&] { return clock.waits().size() > before; })) << bad;
        (void)opds_tunnel_stop();
    }
}

TEST_F(TunnelSafety, TheTokenNeverReachesTheLog) {
    ASSERT_TRUE(LOG_ON);
    RecordingClock clock(std::chrono::milliseconds(1));
    const std::string token = "S3CRET-TOKEN";
    ::testing::internal::CaptureStderr();
    // Four ways to fail: a refused plain connection, a refused TLS one, a host not allowed over
    // plain ws, and text that is no address. Each can word its error differently and so could leak
    // the URL.
    for (const auto& url : {fmt::format("ws://127.0.0.1:{}/opds-agent", closed_port()),
                            fmt::format("wss://127.0.0.1:{}/opds-agent", closed_port()),
                            std::string("ws://0.0.0.0:1/opds-agent"), std::string("bogus")}) {
        const auto before = clock.waits().size();
        ASSERT_TRUE(opds_tunnel_start(token, url, 4568, "", ""));
        EXPECT_TRUE(eventually([&] { return clock.waits().size() >= before + 2; }));
        (void)opds_tunnel_stop();
    }
    {
        FakeRelay relay;
        ASSERT_TRUE(opds_tunnel_start(token, relay.url(), 4568, "", ""));
        ASSERT_TRUE(relay.wait_opens(1));
        relay.close();
        // A second open means the agent went through a disconnect and a reconnect, so both kinds
        // of message had their chance to be logged.
        ASSERT_TRUE(relay.wait_opens(2));
        // Shows that the token really travels in the request path; without this, its absence from
        // the log would prove little.
        EXPECT_NE(relay.events()[0]["path"].get<std::string>().find(token), std::string::npos);
        (void)opds_tunnel_stop();
    }
    const auto log = ::testing::internal::GetCapturedStderr();
    // These three messages must be present first, because an empty log would pass every absence
    // check below.
    EXPECT_NE(log.find("WARN opds_tunnel: opds tunnel connect failed: "), std::string::npos) << log;
    EXPECT_NE(log.find("INFO opds_tunnel: opds tunnel connected"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO opds_tunnel: opds tunnel disconnected"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    // Catches a logged URL even if the token's value were masked or cut.
    EXPECT_EQ(log.find("token="), std::string::npos) << log;
    EXPECT_EQ(log.find("opds-agent"), std::string::npos) << log;
}

TEST_F(TunnelSafety, StopCutsALongDownload) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Endless);
    start(relay, local.port());
    relay.send(req_frame("big", "/opds/file/x"));
    // The stop has to hit a running download, so wait until part of the body has reached the
    // relay.
    ASSERT_TRUE(eventually([&] { return !relay.body_of("big").empty(); }));
    auto stopped = opds_tunnel_stop();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->running);
    // The local server counts a cut once its stream's reader is released, so the stop reached the
    // local request as well as the relay connection.
    EXPECT_TRUE(eventually([&] { return local.cut() == 1; }));
    ASSERT_TRUE(relay.wait_closes(1));
    // Time for an unwanted reconnect to appear; the open count must still be 1 afterwards.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(relay.count([](const Json& e) { return e["ev"] == "open"; }), 1u);
    // A cut download must not look finished to the relay. The connection has already closed, so a
    // short timeout is enough.
    EXPECT_FALSE(relay.wait_frame("end", "big", 10ms));
}

TEST_F(TunnelSafety, WssChecksTheRelayCertificate) {
    TempDir dir;
    const auto cert = make_test_cert(dir.path());
    FakeRelay relay(cert);
    LocalServer local(LocalServer::Mode::Echo);
    {
        // Not trusted: the TLS handshake fails and no WebSocket opens.
        RecordingClock clock(std::chrono::milliseconds(1));
        // This case has to run before trust_extra_ca() below, which would make the same
        // certificate acceptable.
        ASSERT_TRUE(opds_tunnel_start("tok", relay.url(), local.port(), "", ""));
        ASSERT_TRUE(eventually([&] { return clock.waits().size() >= 2; }));
        EXPECT_EQ(relay.count([](const Json& e) { return e["ev"] == "open"; }), 0u);
        (void)opds_tunnel_stop();
    }
    trust_extra_ca(cert.first);
    {
        // Trusted, but issued for 127.0.0.1 and not for the name asked for.
        RecordingClock clock(std::chrono::milliseconds(1));
        // Same relay, port and certificate as before; only the name differs, so a failure here
        // comes from the host name check.
        ASSERT_TRUE(opds_tunnel_start("tok", fmt::format("wss://localhost:{}/opds-agent", relay.port()), local.port(), "", ""));
        ASSERT_TRUE(eventually([&] { return clock.waits().size() >= 2; }));
        EXPECT_EQ(relay.count([](const Json& e) { return e["ev"] == "open"; }), 0u);
        (void)opds_tunnel_stop();
    }
    start(relay, local.port());
    EXPECT_TRUE(eventually([] { return opds_tunnel_status()->connected; }));
    // "aGk=" is base64 for "hi", which the echo server returns and the relay gets back as the
    // body.
    relay.send(req_frame("tls", "/opds/x", {{"method", "POST"}, {"body", "aGk="}}));
    ASSERT_TRUE(relay.wait_frame("end", "tls"));
    EXPECT_EQ(relay.body_of("tls"), "hi");
}

// The exit test: a child process keeps an agent retrying a wss:// relay that refuses at once, so
// it spends its time loading the system's certificates, then stops it and exits the way main()
// returns. An agent still inside OpenSSL when the process tears OpenSSL down crashes it.
TEST(CrashChild, StopTheTunnelThenExit) {
    // In a normal run the test is skipped; only the child started by TunnelExit has the variable
    // set.
    if (!std::getenv("KAVREL_TUNNEL_EXIT_CHILD")) GTEST_SKIP() << "run by TunnelExit.ExitRightAfterStopIsClean";
    RecordingClock clock(std::chrono::milliseconds(1));
    // _Exit ends the child at once, and the separate codes 2 and 3 tell the parent which step
    // failed.
    if (!opds_tunnel_start("tok", fmt::format("wss://127.0.0.1:{}/opds-agent", closed_port()), 4568, "", "")) std::_Exit(2);
    if (!eventually([&] { return clock.waits().size() >= 3; })) std::_Exit(3);
    (void)opds_tunnel_stop();
    // exit() runs the exit handlers and static destructors, which are what this test is about;
    // _Exit would skip them and hide a crash.
    std::exit(0);
}

TEST(TunnelExit, ExitRightAfterStopIsClean) {
    // The crash depends on where the agent is at the moment of exit, so one good run would say
    // little.
    for (int run = 0; run < 12; ++run) {
        std::string filter = "--gtest_filter=CrashChild.StopTheTunnelThenExit";
        std::string flag = "KAVREL_TUNNEL_EXIT_CHILD=1";
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, filter.data(), nullptr};
        // The child gets this flag and nothing else from the parent's environment. Without it the
        // child would skip its test and still exit with 0.
        char* envp[] = {flag.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp), 0);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            // After the kill the loop goes on until waitpid reaps the child, so a hang ends as a
            // failure reported with "signal 9".
            if (std::chrono::steady_clock::now() > until) ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << (WIFSIGNALED(status) ? fmt::format(": signal {}", WTERMSIG(status)) : fmt::format(": exit {}", WEXITSTATUS(status)));
    }
}

}  // namespace
}  // namespace kavrel::opds_tunnel::test
