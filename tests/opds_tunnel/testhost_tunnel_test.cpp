// The whole path: a relay over wss:// fetches from the test host's catalogue through its agent.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "archive/zip_fixture.h"
#include "lib/digest.h"
#include "opds_tunnel/tunnel_env.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::opds_tunnel::test {
namespace {

using kavrel::test::TempDir;

// A companion POST: a download control queued through the relay.
constexpr std::string_view COMPANION_POST_PATH = "/opds/control";
constexpr std::string_view COMPANION_POST_BODY = R"({"id":"x","action":"pause"})";
constexpr int COMPANION_POST_STATUS = 200;
constexpr std::string_view COMPANION_POST_ANSWER_HOLDS = R"({"ok":true})";

// Asks the host over its status command rather than the relay, so this is the agent's own view of
// the link. Comparing with true makes a null member count as not connected instead of throwing.
bool connected(const kavrel::test::TesthostProcess& host) {
    return Json::parse(host.call("opds_tunnel_status").body)["connected"] == true;
}

// SetUp brings up the certificate, the host, the relay and the catalogue before the tunnel,
// because the tunnel's start arguments name the relay's URL and the catalogue's port.
class TunnelThroughTheTestHost : public ::testing::Test {
protected:
    void SetUp() override {
        kavrel::test::write_zip(lib / "Saga" / "Saga v01.cbz", {{"p1.jpg", "a"}, {"p2.jpg", "b"}});
        cert = make_test_cert(dir.path());
        // The host takes the CA file as a start argument, so the certificate has to exist before
        // the process is launched.
        host.emplace(std::vector<std::string>{"--tunnel-ca", cert.first.string()});
        relay.emplace(cert);
        // The helper calls the lambda with the port to put into the arguments and returns the port
        // with the answer; that port later becomes the tunnel's localPort.
        const auto [bound, started] = kavrel::test::start_opds_on_free_port(*host, [&](int p) {
            return fmt::format(R"({{"roots":["{}"],"port":{},"username":"reader","password":"s3cret","bind":"lan"}})",
                               lib.path().string(), p);
        });
        port = bound;
        ASSERT_EQ(started.status, 200) << started.body;
        // The user name and password repeat those the catalogue was started with. The token holds
        // a space and an ampersand so that the path seen by the relay below shows the encoding: "t
        // o&k" arrives as t%20o%26k.
        auto tunnel = host->call("opds_tunnel_start", fmt::format(R"({{"token":"t o&k","relayUrl":"{}","localPort":{},)"
                                                                  R"("username":"reader","password":"s3cret"}})",
                                                                  relay->url(), port));
        ASSERT_EQ(tunnel.status, 200) << tunnel.body;
        // The start command answers before the link is up, hence connected is still false here and
        // the steps below wait.
        EXPECT_EQ(tunnel.body, R"({"running":true,"connected":false})");
        ASSERT_TRUE(relay->wait_opens(1));
        EXPECT_EQ(relay->events()[0]["path"], "/opds-agent?token=t%20o%26k");
        // The relay can see the open before the host's status reports it, so the status is polled.
        ASSERT_TRUE(eventually([&] { return connected(*host); }));
    }
    // GoogleTest runs TearDown even when an assertion in SetUp failed, so the host may not have
    // been created yet.
    void TearDown() override {
        if (host) {
            (void)host->call("opds_tunnel_stop");
            (void)host->call("opds_stop");
        }
    }

    // Members are destroyed in reverse order: the relay and the host go first, while the
    // directories holding their files still exist.
    TempDir lib, dir;
    std::pair<std::filesystem::path, std::filesystem::path> cert;
    std::optional<kavrel::test::TesthostProcess> host;
    std::optional<FakeRelay> relay;
    int port = 0;
};

TEST_F(TunnelThroughTheTestHost, RootFeedAndARangedVolume) {
    // Both requests go out before any answer is awaited; the id in each frame tells the answers
    // apart.
    relay->send(req_frame("feed", "/opds"));
    relay->send(req_frame("vol", "/opds/file/saga/Saga%20v01.cbz", {{"headers", {{"Range", "bytes=0-3"}}}}));
    ASSERT_TRUE(relay->wait_frame("end", "feed"));
    ASSERT_TRUE(relay->wait_frame("end", "vol"));
    EXPECT_EQ((*relay->wait_frame("res", "feed"))["status"], 200);
    EXPECT_NE(relay->body_of("feed").find("Saga"), std::string::npos);
    const auto vol = *relay->wait_frame("res", "vol");
    EXPECT_EQ(vol["status"], 206);
    // Both ends of a byte range are included, so 0-3 is four bytes: the signature that opens a ZIP
    // file.
    EXPECT_EQ(vol["headers"]["content-length"], "4");
    EXPECT_TRUE(vol["headers"]["content-range"].get<std::string>().starts_with("bytes 0-3/"));
    EXPECT_EQ(relay->body_of("vol"), std::string("PK\x03\x04", 4));
}

TEST_F(TunnelThroughTheTestHost, CompanionPostThroughTheRelay) {
    // The body travels as base64 inside the JSON frame, and the answer must show that the
    // catalogue received it decoded.
    relay->send(req_frame("post", std::string(COMPANION_POST_PATH),
                          {{"method", "POST"},
                           {"headers", {{"Content-Type", "application/json"}}},
                           {"body", base64_encode(COMPANION_POST_BODY)}}));
    ASSERT_TRUE(relay->wait_frame("end", "post"));
    EXPECT_EQ((*relay->wait_frame("res", "post"))["status"], COMPANION_POST_STATUS);
    EXPECT_NE(relay->body_of("post").find(COMPANION_POST_ANSWER_HOLDS), std::string::npos) << relay->body_of("post");
}

TEST_F(TunnelThroughTheTestHost, TheStatusFollowsTheConnection) {
    relay->close();
    ASSERT_TRUE(relay->wait_closes(1));
    // The count includes the open from SetUp, so the reconnect is the second one.
    ASSERT_TRUE(relay->wait_opens(2));  // half a second later
    EXPECT_TRUE(eventually([&] { return connected(*host); }));
    // Without a relay the agent keeps running, unconnected.
    relay.reset();
    EXPECT_TRUE(eventually([&] { return !connected(*host); }));
    EXPECT_EQ(host->call("opds_tunnel_status").body, R"({"running":true,"connected":false})");
    EXPECT_EQ(host->call("opds_tunnel_stop").body, R"({"running":false,"connected":false})");
}

}  // namespace
}  // namespace kavrel::opds_tunnel::test
