// The HTTP client layer against a local fake server: encoding, reason phrases, service addresses,
// headers, redirects, unusable addresses and the time limits.
#include <gtest/gtest.h>

#include "http/client.h"
#include "http/query.h"
#include "http/reason_phrase.h"
#include "lib/digest.h"
#include "http/service_addresses.h"
#include "support/fake_suwayomi.h"

namespace kavrel::http {
namespace {

using test::FakeSuwayomi;
using test::ScriptedReply;

TEST(Query, FormAndSegmentEncoding) {
    EXPECT_EQ(form_query({}), "");
    EXPECT_EQ(form_query({{"searchTerm", "one piece"}, {"pageNum", "1"}}), "searchTerm=one+piece&pageNum=1");
    EXPECT_EQ(form_query({{"a[0]", "x&y=z+1"}}), "a%5B0%5D=x%26y%3Dz%2B1");
    EXPECT_EQ(form_encode("*-._~é/"), "*-._%7E%C3%A9%2F");
    EXPECT_EQ(encode_path_segment("6247824327199706550"), "6247824327199706550");
    EXPECT_EQ(encode_path_segment("../x y/?#%"), "%2E%2E%2Fx%20y%2F%3F%23%25");
    EXPECT_EQ(encode_path_segment("a-b_c~"), "a-b_c~");
}

TEST(ReasonPhrase, KnownAndUnknownCodes) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(418), "418 I'm a teapot");
    EXPECT_EQ(status_text(511), "511 Network Authentication Required");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_TRUE(reason_phrase(306).empty());
}

TEST(ServiceAddresses, DefaultsAndOverrides) {
    EXPECT_EQ(service_address(MANGADEX_API), "https://api.mangadex.org");
    EXPECT_EQ(service_address(MANGADEX_COVERS), "https://uploads.mangadex.org/covers");
    EXPECT_EQ(service_address(GITHUB_API), "https://api.github.com");
    ASSERT_TRUE(set_service_address_from_flag("github-api=http://127.0.0.1:9/gh"));
    EXPECT_EQ(service_address(GITHUB_API), "http://127.0.0.1:9/gh");
    EXPECT_EQ(set_service_address_from_flag("nothing=http://x").error(), "unknown service: nothing");
    EXPECT_EQ(set_service_address_from_flag("github-api").error(), "expected NAME=URL, got github-api");
    ASSERT_TRUE(set_service_address(GITHUB_API, "https://api.github.com"));
}

TEST(Base64, PaddingAndBasicHeader) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(basic_authorization("", "pw"), "Basic OnB3");
    EXPECT_EQ(basic_authorization("me", ""), "Basic bWU6");
}

TEST(SameOrigin, SchemeHostAndPort) {
    EXPECT_TRUE(same_origin("http://h:4567", "http://h:4567/a/b?c"));
    EXPECT_TRUE(same_origin("http://h", "http://H:80/x"));
    EXPECT_FALSE(same_origin("http://h:4567", "http://h:4567@other/x"));
    EXPECT_FALSE(same_origin("http://h", "https://h"));
    EXPECT_FALSE(same_origin("http://h:1", "http://h:2"));
    EXPECT_FALSE(same_origin("h:4567", "h:4567/x"));
}

struct ClientTest : ::testing::Test {
    FakeSuwayomi fake;
    Client client{"Kavrel-Test"};
    Request get(std::string path) {
        Request r;
        r.url = fake.base_url() + path;
        return r;
    }
};

TEST_F(ClientTest, SendsOnlyWhatIsAskedAndReadsTheAnswer) {
    ScriptedReply reply = ScriptedReply::bytes("hello", "text/plain");
    reply.headers = {{"X-Extra", "1"}};
    fake.on("/x", reply);
    Request r = get("/x?q=1");
    r.headers = {{"Authorization", "Basic abc"}};
    auto a = client.send(r);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "hello");
    EXPECT_EQ(a->header("x-extra"), "1");
    EXPECT_FALSE(a->header("X-None"));
    auto seen = fake.requests_to("/x");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/x?q=1");
    EXPECT_EQ(seen[0].authorization, "Basic abc");
    EXPECT_EQ(seen[0].user_agent, "Kavrel-Test");

    Request post = get("/p");
    post.method = "POST";
    post.body = R"({"a":1})";
    post.headers = {{"Content-Type", "application/json"}};
    fake.on("POST", "/p", ScriptedReply::json(Json::array()));
    ASSERT_TRUE(client.send(post));
    auto posted = fake.requests_to("/p");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, R"({"a":1})");
    EXPECT_EQ(posted[0].content_type, "application/json");
}

TEST_F(ClientTest, RedirectsAreAnswersNotFollowed) {
    ScriptedReply moved = ScriptedReply::status_only(302);
    moved.headers = {{"Location", fake.base_url() + "/elsewhere"}};
    fake.on("/moved", moved);
    auto a = client.send(get("/moved"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 302);
    EXPECT_TRUE(fake.requests_to("/elsewhere").empty());
}

TEST_F(ClientTest, BodyOfAFailureStatusCanBeLeftUnread) {
    ScriptedReply broken = ScriptedReply::bytes(std::string(1000, 'x'), "text/html");
    broken.status = 404;
    broken.cut_after = 10;
    fake.on("/gone", broken);
    auto a = client.send(get("/gone"), ReadBody::OnSuccess);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 404);
    EXPECT_FALSE(a->body_read);
    EXPECT_FALSE(a->body_error);
    auto b = client.send(get("/gone"));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->body_error) << "a body cut short is a reading failure";
}

TEST_F(ClientTest, TransportFailures) {
    auto no_scheme = client.send(Request{"GET", "127.0.0.1:" + std::to_string(fake.port()) + "/x", {}, {}});
    ASSERT_FALSE(no_scheme);
    EXPECT_FALSE(no_scheme.error().empty());
    EXPECT_TRUE(fake.requests().empty()) << "no scheme is guessed";

    auto ftp = client.send(Request{"GET", "ftp://127.0.0.1:" + std::to_string(fake.port()) + "/x", {}, {}});
    ASSERT_FALSE(ftp);

    // A port nobody listens on: bind one, then let it go.
    int closed_port;
    {
        FakeSuwayomi gone;
        closed_port = gone.port();
    }
    auto refused = client.send(Request{"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Couldn't connect to server"), std::string::npos) << refused.error();
}

TEST_F(ClientTest, StallLimitEndsASilentServer) {
    Client quick("", Limits{std::chrono::seconds(30), std::chrono::seconds(1)});
    ScriptedReply silent;
    silent.hang = true;
    fake.on("/silent", silent);
    auto start = std::chrono::steady_clock::now();
    auto a = quick.send(get("/silent"));
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().find("too slow"), std::string::npos) << a.error();

    ScriptedReply trickle = ScriptedReply::bytes(std::string(100, 'x'), "text/plain");
    trickle.cut_after = 5;
    trickle.hang = true;
    fake.on("/trickle", trickle);
    auto b = quick.send(get("/trickle"));
    ASSERT_TRUE(b) << "the head arrived";
    ASSERT_TRUE(b->body_error);
    EXPECT_NE(b->body_error->find("too slow"), std::string::npos) << *b->body_error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ClientLimits, DefaultsAreThirtySecondsAndAMinute) {
    Limits l = default_limits();
    EXPECT_EQ(l.connect_timeout, std::chrono::seconds(30));
    EXPECT_EQ(l.stall_time, std::chrono::seconds(60));
}

}  // namespace
}  // namespace kavrel::http

namespace kavrel::http {
namespace {

TEST_F(ClientTest, StreamedBodiesAndFailureKinds) {
    fake.on("/big", ScriptedReply::bytes(std::string(300000, 'y'), "application/octet-stream"));
    Request r = get("/big");
    std::size_t received = 0, chunks = 0;
    auto a = client.exchange(r, ReadBody::Always, [&](std::string_view c) {
        received += c.size();
        ++chunks;
        return true;
    });
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(received, 300000u);
    EXPECT_GT(chunks, 1u);
    EXPECT_TRUE(a->body.empty()) << "a streamed body is not collected as well";
    EXPECT_FALSE(a->body_error);

    // The receiver can stop a transfer; that is a body failure, not a transport one.
    auto stopped = client.exchange(r, ReadBody::Always, [](std::string_view) { return false; });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->body_error);

    int closed_port;
    {
        FakeSuwayomi gone;
        closed_port = gone.port();
    }
    auto refused = client.exchange(Request{"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FailureKind::NotConnected);

    Limits limits;
    limits.total_timeout = std::chrono::milliseconds(300);
    Client bounded("", limits);
    ScriptedReply silent;
    silent.hang = true;
    fake.on("/silent", silent);
    auto timed_out = bounded.exchange(get("/silent"));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, FailureKind::TimedOut);
    EXPECT_FALSE(timed_out.error().text.empty());
}

}  // namespace
}  // namespace kavrel::http
