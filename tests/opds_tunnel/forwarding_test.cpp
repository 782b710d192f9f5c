// Relay frames in both directions, against the real catalogue server or a small local stand-in.
#include <gtest/gtest.h>

#include <algorithm>

#include "archive/zip_fixture.h"
#include "lib/digest.h"
#include "opds_tunnel/frames.h"
#include "opds_tunnel/tunnel_env.h"
#include "support/temp_dir.h"

namespace kavrel::opds_tunnel::test {
namespace {

using kavrel::test::TempDir;
using kavrel::test::write_file;

using Forwarding = TunnelTest;

// A path outside /opds, with a space or with a dot segment is answered by the agent itself. The
// empty request list at the end proves that the local server saw none of them.
TEST_F(Forwarding, PathsTheLocalServerMayNotSeeAnswerBadPath) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Echo);
    start(relay, local.port());
    relay.send(Json{{"t", "req"}});  // no path: "/"
    relay.send(req_frame("out", "/elsewhere"));
    relay.send(req_frame("space", "/opds/a b"));
    relay.send(req_frame("dots", "/opds/../x"));
    for (const std::string id : {"", "out", "space", "dots"}) {
        auto err = relay.wait_frame("err", id);
        ASSERT_TRUE(err) << id;
        EXPECT_EQ(err->dump(), Json::parse(err_frame(id, "bad path")).dump());
    }
    // The first frame had no id either, so the answer carries an empty one. The literal text pins
    // down what goes over the wire, which comparing parsed frames would not.
    EXPECT_EQ(relay.text_frames()[0], R"({"id":"","message":"bad path","t":"err"})");
    EXPECT_TRUE(local.requests().empty());
}

// A failed connection gives a single err frame with the HTTP client's own message. The short wait
// for a res frame is enough, as the request is already finished by then.
TEST_F(Forwarding, ALocalServerThatIsNotThereAnswersErrWithTheClientsText) {
    FakeRelay relay;
    start(relay, std::uint16_t(closed_port()));
    relay.send(req_frame("gone", "/opds"));
    auto err = relay.wait_frame("err", "gone");
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)["message"], "Connection refused");
    EXPECT_FALSE(relay.wait_frame("res", "gone", 10ms));
}

TEST_F(Forwarding, RelayedRequestsCountTowardTheRelaysAddressAtTheLocalServer) {
    FakeRelay relay;
    http::ServerLimits limits;
    // Two places for three requests: because the answers are endless, no place becomes free while
    // the test looks.
    limits.max_per_client = 2;
    LocalServer local(LocalServer::Mode::Endless, limits);
    start(relay, local.port());
    for (const std::string id : {"a", "b", "c"}) relay.send(req_frame(id, "/opds/x"));
    // Two endless answers hold the relay's two places; the third finds none.
    std::size_t answered = 0, refused = 0;
    // Which two requests get the places is not fixed, so each id is polled for either a res or an
    // err frame and the totals are compared afterwards.
    for (const std::string id : {"a", "b", "c"}) {
        ASSERT_TRUE(eventually([&] {
            if (relay.wait_frame("res", id, 10ms)) {
                ++answered;
                return true;
            }
            auto err = relay.wait_frame("err", id, 10ms);
            if (!err) return false;
            ++refused;
            EXPECT_EQ((*err)["message"], "Connection refused");
            return true;
        })) << id;
    }
    EXPECT_EQ(answered, 2u);
    EXPECT_EQ(refused, 1u);
    // Handed over in-process as the relay's own connection, not as a new loopback client.
    for (const auto& seen : local.requests()) {
        EXPECT_EQ(seen.remote_ip, "127.0.0.1");
        EXPECT_EQ(seen.remote_port, relay.port());
    }
}

TEST_F(Forwarding, TheCatalogueThroughTheRelay) {
    TempDir lib;
    kavrel::test::write_zip(lib / "Tom" / "volumes cbz" / "Tom v01.cbz", {{"p1.jpg", "a"}});
    write_file(lib / "Other" / "v1.pdf", "%PDF-1.4 body");
    // On the network the server needs credentials; the tunnel's name is trimmed as the server's is.
    // Another test's server can still take the port before this one binds it: then another.
    std::uint16_t port = 0;
    std::string error;
    // A port of 0 means not started yet. The loop ends at the first success or after five tries,
    // and error keeps the reason of the last failure for the message below.
    for (int attempt = 0; attempt < 5 && !port; ++attempt) {
        const auto tried = listen_port();
        if (auto started = opds::opds_start({lib.path().string()}, tried, "reader", "s3cret", "lan")) port = tried;
        else error = started.error();
    }
    ASSERT_NE(port, 0) << error;
    FakeRelay relay;
    start(relay, port, "  reader ", "s3cret");

    relay.send(req_frame("feed", "/opds"));
    relay.send(req_frame("range", "/opds/file/other/v1.pdf", {{"headers", {{"Range", "bytes=9-12"}}}}));
    relay.send(req_frame("head", "/opds", {{"method", "HEAD"}}));
    // The three answers may finish in any order, so each end is awaited by its id. A res frame
    // comes before its end and is kept by the relay, which is why it can be looked up afterwards.
    ASSERT_TRUE(relay.wait_frame("end", "feed"));
    ASSERT_TRUE(relay.wait_frame("end", "range"));
    ASSERT_TRUE(relay.wait_frame("end", "head"));

    auto feed = relay.wait_frame("res", "feed");
    EXPECT_EQ((*feed)["status"], 200);
    EXPECT_TRUE((*feed)["headers"]["content-type"].get<std::string>().starts_with("application/atom+xml"));
    EXPECT_NE(relay.body_of("feed").find("Tom"), std::string::npos);

    auto range = relay.wait_frame("res", "range");
    EXPECT_EQ((*range)["status"], 206);
    // The file has 13 bytes, and 9 to 12 inclusive are four of them, which is the content-length
    // expected below.
    EXPECT_EQ((*range)["headers"]["content-range"], "bytes 9-12/13");
    EXPECT_EQ((*range)["headers"]["accept-ranges"], "bytes");
    EXPECT_EQ((*range)["headers"]["content-length"], "4");
    EXPECT_EQ(relay.body_of("range"), "body");

    // HEAD: "res" and straight after it "end".
    auto frames = relay.text_frames();
    // The quotes around head keep the word "headers" in other frames from matching. Body pieces
    // travel as binary frames and do not appear in this list, so the next text frame has to be the
    // end.
    auto at = std::find_if(frames.begin(), frames.end(), [](const std::string& f) { return f.find("\"head\"") != f.npos; });
    ASSERT_NE(at, frames.end());
    EXPECT_NE(at->find("\"t\":\"res\""), std::string::npos);
    EXPECT_EQ(*std::next(at), end_frame("head"));
    EXPECT_EQ(relay.body_of("head"), "");
}

TEST_F(Forwarding, HeadersAreFilteredBothWays) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Echo);
    start(relay, local.port(), "u", "p");
    // The mixed spelling checks that header names are compared without regard to case. X-Custom
    // and x-custom are two keys in JSON but one header in HTTP, so both values have to arrive.
    const Json headers{{"Host", "evil.example"},     {"oRiGiN", "https://evil.example"}, {"X-Custom", "1"},
                       {"x-custom", "2"},            {"X-Number", 5},                    {"X-Kavrel-Relayed", "0"},
                       {"AUTHORIZATION", "Basic eg=="}, {"Range", "bytes=0-1"}};
    relay.send(req_frame("h", "/opds/x", {{"headers", headers}}));
    auto res = relay.wait_frame("res", "h");
    ASSERT_TRUE(res);
    // Kept answer headers only, and none with a byte above 126 (the ETag).
    EXPECT_EQ(res->dump(),
              R"({"headers":{"cache-control":"no-store","content-length":"0","content-type":"text/plain"},"id":"h","status":200,"t":"res"})");
    ASSERT_EQ(local.requests().size(), 1u);
    const auto seen = local.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/opds/x");
    // Host is rewritten to the local server's address, Origin is dropped, and the relayed mark is
    // set to "1" whatever the relay sent. A value that is not a string, such as 5, is left out
    // without failing the request.
    EXPECT_EQ(seen.values("host"), std::vector<std::string>{fmt::format("127.0.0.1:{}", local.port())});
    EXPECT_TRUE(seen.values("origin").empty());
    EXPECT_EQ(seen.values("x-custom"), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(seen.values("x-number").empty());
    EXPECT_EQ(seen.values("x-kavrel-relayed"), std::vector<std::string>{"1"});
    // The agent's own credentials replace the authorization that came through the relay.
    EXPECT_EQ(seen.values("authorization"), std::vector<std::string>{"Basic dTpw"});
    EXPECT_EQ(seen.values("range"), std::vector<std::string>{"bytes=0-1"});

    // Without credentials of its own the agent passes the relayed authorization on.
    start(relay, local.port());
    relay.send(req_frame("h2", "/opds/x", {{"headers", {{"Authorization", "Basic eg=="}}}}));
    ASSERT_TRUE(relay.wait_frame("end", "h2"));
    EXPECT_EQ(local.requests().back().values("authorization"), std::vector<std::string>{"Basic eg=="});
}

TEST_F(Forwarding, AHeaderHttpDoesNotAllowAnswersErrAndIsNeverSent) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Echo);
    start(relay, local.port());
    // These cover line breaks and a zero byte in a value, then a space, nothing, a line break and
    // a colon in a name. The explicit length of 3 is needed because a plain literal would end at
    // the zero byte. One such header refuses the whole request instead of being dropped.
    const Json bad[] = {
        {{"X-Bad", "a\r\nInjected: 1"}}, {{"X-Bad", "a\nb"}}, {{"X-Bad", std::string("a\0b", 3)}},
        {{"Bad Name", "x"}},             {{"", "x"}},         {{"X\r\nInjected", "x"}},
        {{"X:Colon", "x"}},
    };
    int n = 0;
    for (const auto& headers : bad) {
        const auto id = fmt::format("bad{}", n++);
        relay.send(req_frame(id, "/opds", {{"headers", headers}}));
        auto err = relay.wait_frame("err", id);
        ASSERT_TRUE(err) << headers.dump();
        EXPECT_EQ((*err)["message"], "header not allowed by HTTP");
    }
    EXPECT_TRUE(local.requests().empty());
}

TEST_F(Forwarding, MethodsAndStrictBase64Bodies) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Echo);
    start(relay, local.port());
    struct Case {
        Json frame;
        std::string method;
        std::optional<std::string> body;  // none: sent without a body
    };
    // A body that is not strict base64 is left out, but the request still goes through. In "QR=="
    // one byte is encoded, so the last four bits of R (17, binary 010001) should be zero and are
    // not; the canonical form of that byte is "QQ==". A method that is not a valid token or not a
    // string becomes GET.
    const Case cases[] = {
        {{{"method", "POST"}, {"body", base64_encode("hello")}}, "POST", "hello"},
        {{{"method", "POST"}, {"body", ""}}, "POST", ""},
        {{{"method", "POST"}, {"body", "aGVsbG8"}}, "POST", std::nullopt},   // padding missing
        {{{"method", "POST"}, {"body", "QR=="}}, "POST", std::nullopt},      // not canonical
        {{{"method", "POST"}, {"body", "aGVs bG8="}}, "POST", std::nullopt},
        {{{"method", "POST"}, {"body", 5}}, "POST", std::nullopt},
        {{{"method", "get"}}, "get", std::nullopt},                           // an extension method, as sent
        {{{"method", "PROPFIND"}}, "PROPFIND", std::nullopt},
        {{{"method", "BAD METHOD"}}, "GET", std::nullopt},
        {{{"method", ""}}, "GET", std::nullopt},
        {{{"method", 7}}, "GET", std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto id = fmt::format("m{}", i);
        relay.send(req_frame(id, "/opds/echo", cases[i].frame));
        ASSERT_TRUE(relay.wait_frame("end", id)) << cases[i].frame.dump();
        const auto seen = local.requests().back();
        EXPECT_EQ(seen.method, cases[i].method) << cases[i].frame.dump();
        EXPECT_EQ(seen.body, cases[i].body.value_or("")) << cases[i].frame.dump();
        // An empty body and no body look the same in seen.body; the presence of a content-length
        // header tells them apart.
        EXPECT_EQ(seen.values("content-length").empty(), !cases[i].body.has_value()) << cases[i].frame.dump();
        EXPECT_EQ(relay.body_of(id), cases[i].body.value_or(""));
    }
}

TEST_F(Forwarding, ChunkPrefixesAndAnEmptyAnswer) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Echo);
    start(relay, local.port());
    // Each binary frame starts with 16 bytes taken from the id. This id has 20 characters and is
    // cut after "p", while "ab" is filled up with 14 zeros.
    const std::string long_id = "abcdefghijklmnopqrst";
    relay.send(req_frame(long_id, "/opds/x", {{"method", "PUT"}, {"body", base64_encode("hello")}}));
    relay.send(req_frame("ab", "/opds/x", {{"method", "PUT"}, {"body", base64_encode("world")}}));
    relay.send(req_frame("empty", "/opds/empty"));
    ASSERT_TRUE(relay.wait_frame("end", long_id));
    ASSERT_TRUE(relay.wait_frame("end", "ab"));
    ASSERT_TRUE(relay.wait_frame("end", "empty"));
    auto bins = relay.binary_frames();
    EXPECT_NE(std::find(bins.begin(), bins.end(), "abcdefghijklmnop" + std::string("hello")), bins.end());
    EXPECT_NE(std::find(bins.begin(), bins.end(), "ab00000000000000" + std::string("world")), bins.end());
    EXPECT_EQ(bins.size(), 2u);  // nothing for the empty answer
    // Text frames carry the id in full, so the cut affects the binary prefix alone.
    EXPECT_EQ((*relay.wait_frame("res", long_id))["id"], long_id);
}

TEST_F(Forwarding, MalformedFramesAreIgnoredAndTheConnectionStays) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Echo);
    start(relay, local.port());
    // These are broken JSON, JSON that is no object, unknown or missing types, and cancels without
    // a usable id. The valid request that follows shows that the agent still reads on, and the
    // single recorded request that none of these was forwarded.
    for (const std::string text : {"not json", "[1,2]", R"({"t":"other","id":"x"})", R"({"t":5})", R"({"id":"x"})",
                                   R"({"t":"cancel"})", R"({"t":"cancel","id":5})", "{\"t\":\"req\",", "\"req\""})
        relay.send_text(text);
    relay.send_binary("binary from the relay");
    relay.send(req_frame("ok", "/opds/x"));
    ASSERT_TRUE(relay.wait_frame("end", "ok"));
    EXPECT_EQ(relay.count([](const Json& e) { return e["ev"] == "closed"; }), 0u);
    EXPECT_EQ(local.requests().size(), 1u);
}

TEST_F(Forwarding, CancelStopsTheLaterOfTwoRequestsWithOneId) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Endless);
    start(relay, local.port());
    // Both requests use the id "d", so their pieces end up in one body. The server answers /opds/a
    // with the letter A and /opds/b with B, which makes the two streams countable.
    auto letters = [&](char c) {
        const auto body = relay.body_of("d");
        return std::count(body.begin(), body.end(), c);
    };
    relay.send(req_frame("d", "/opds/a"));
    ASSERT_TRUE(eventually([&] { return letters('A') > 0; }));
    relay.send(req_frame("d", "/opds/b"));
    ASSERT_TRUE(eventually([&] { return letters('B') > 0; }));
    // An unknown id and one that is not a string must leave both streams running; the third cancel
    // then cuts exactly one.
    relay.send(Json{{"t", "cancel"}, {"id", "nobody"}});
    relay.send(Json{{"t", "cancel"}, {"id", 5}});
    relay.send(Json{{"t", "cancel"}, {"id", "d"}});
    ASSERT_TRUE(eventually([&] { return local.cut() == 1; }));
    // Pieces queued before the cancel may still arrive, between the first request's; once they are
    // through, only the first request streams. A second request that kept streaming ends the wait
    // with a failure.
    auto b_after_cancel = letters('B');
    ASSERT_TRUE(eventually([&] {
        b_after_cancel = letters('B');
        const auto a = letters('A');
        return eventually([&] { return letters('A') > a + 128 * 1024; }) && letters('B') == b_after_cancel;
    }));
    // With B settled, another 128 KiB of A have to arrive without a single further B.
    const auto a = letters('A');
    ASSERT_TRUE(eventually([&] { return letters('A') > a + 128 * 1024; }));
    EXPECT_EQ(letters('B'), b_after_cancel);
    // The first request is no longer in the table: a second cancel reaches nothing.
    relay.send(Json{{"t", "cancel"}, {"id", "d"}});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(local.cut(), 1);
    // The cancelled request ends without a frame, and the other one is endless, so neither end nor
    // err may turn up for this id.
    EXPECT_FALSE(relay.wait_frame("end", "d", 10ms));
    EXPECT_FALSE(relay.wait_frame("err", "d", 10ms));
}

TEST_F(Forwarding, ARelayCloseCancelsInFlightAndReconnectsAfterHalfASecond) {
    // The clock is set up before the agent starts so that its reconnect waits are recorded.
    RecordingClock clock;
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Endless);
    start(relay, local.port());
    EXPECT_TRUE(eventually([] { return opds_tunnel_status()->connected; }));
    relay.send(req_frame("long", "/opds/big"));
    // Body data proves that the request is in flight; closing earlier would leave nothing to
    // cancel.
    ASSERT_TRUE(eventually([&] { return !relay.body_of("long").empty(); }));
    relay.close();
    ASSERT_TRUE(relay.wait_closes(1));
    EXPECT_TRUE(eventually([&] { return local.cut() == 1; }));
    ASSERT_TRUE(relay.wait_opens(2));
    // One entry of 500 ms means that the first attempt to reconnect succeeded.
    EXPECT_EQ(clock.waits(), std::vector<std::uint64_t>{500});
    EXPECT_TRUE(eventually([] { return opds_tunnel_status()->connected; }));
    EXPECT_FALSE(relay.wait_frame("end", "long", 10ms));
}

TEST_F(Forwarding, TheSocketFailingMidBodyEndsTheForwardingWithoutEnd) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Endless);
    start(relay, local.port());
    relay.send(req_frame("m", "/opds/big"));
    // More than 4096 bytes have arrived, so the connection breaks in the middle of the body.
    ASSERT_TRUE(eventually([&] { return relay.body_of("m").size() > 4096; }));
    relay.drop();
    EXPECT_TRUE(eventually([&] { return local.cut() == 1; }));
    ASSERT_TRUE(relay.wait_opens(2));
    // An end frame would make the shortened body look complete, so none may follow, not even over
    // the new connection.
    EXPECT_FALSE(relay.wait_frame("end", "m", 10ms));
}

TEST_F(Forwarding, RetryScheduleAndItsResetAfterAConnection) {
    // The recorded waits add up to more than a minute; the clock notes what the agent asks for,
    // while the 1 ms given here keeps the real waiting short.
    RecordingClock clock(std::chrono::milliseconds(1));
    const int port = listen_port();
    ASSERT_TRUE(opds_tunnel_start("tok", fmt::format("ws://127.0.0.1:{}/opds-agent", port), 4568, "", ""));
    ASSERT_TRUE(eventually([&] { return clock.waits().size() >= 8; }));
    // The wait doubles from 500 up to 8000 ms; the next step would be 16000, but the limit is
    // 15000, where it stays.
    const std::vector<std::uint64_t> schedule{500, 1000, 2000, 4000, 8000, 15000, 15000, 15000};
    auto waits = clock.waits();
    // The agent keeps trying while the test looks, so there may be more than eight entries and the
    // first eight are compared.
    EXPECT_EQ(std::vector<std::uint64_t>(waits.begin(), waits.begin() + 8), schedule);
    EXPECT_FALSE(opds_tunnel_status()->connected);

    // A relay appears on that port; after its connection ends the next wait is 500 ms again.
    FakeRelay relay(std::nullopt, port);
    ASSERT_TRUE(relay.wait_opens(1));
    // While connected the agent records no wait, so this count is the index of the first wait
    // after the close.
    const auto before = clock.waits().size();
    relay.close();
    ASSERT_TRUE(relay.wait_opens(2));
    waits = clock.waits();
    ASSERT_GT(waits.size(), before);
    EXPECT_EQ(waits[before], 500u);
}

}  // namespace
}  // namespace kavrel::opds_tunnel::test
