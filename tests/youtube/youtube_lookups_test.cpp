// The search walk, the two look-ups against a fake YouTube host, and the player page server.
#include <gtest/gtest.h>

#include "http/client.h"
#include "http/service_addresses.h"
#include "support/fake_suwayomi.h"
#include "youtube/youtube.h"

namespace kavrel::youtube {
namespace {

using test::FakeSuwayomi;
using test::ScriptedReply;

// A null length leaves "lengthText" out altogether, which is how the tests below model a live
// video.
Json renderer(const std::string& id, Json length, Json title = {{"simpleText", "T"}}) {
    Json v = {{"videoId", id}, {"title", std::move(title)}};
    if (!length.is_null()) v["lengthText"] = std::move(length);
    return Json{{"videoRenderer", v}};
}

ScriptedReply reply(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Json simple(const std::string& text) { return Json{{"simpleText", text}}; }

// Parts are read from the left in base 60: 1:02:03 is 1*3600 + 2*60 + 3 = 3723. Blanks and a plus
// sign around a part are accepted; an empty part or a minus sign is not. The total must fit 32
// bits: 4294967295 is the last good value, and 71582789:0 would be 4294967340.
TEST(ParseLength, Table) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> seconds;
    } cases[] = {
        {"4:05", 245}, {"1:02:03", 3723}, {" 1 : +02 ", 62}, {"59", 59},
        {"LIVE", std::nullopt}, {"1::03", std::nullopt}, {"", std::nullopt}, {"1:-2", std::nullopt},
        {"4294967296", std::nullopt}, {"4294967295", 4294967295u}, {"71582789:0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_length(c.text), c.seconds) << c.text;
}

TEST(CollectVideos, ReadsRenderersInKeyOrderFirstIdWins) {
    // Only the first run supplies the title; the second must not be appended.
    Json runs_title = {{"runs", Json::array({{{"text", "From runs"}}, {{"text", "ignored"}}})}};
    Json byline = renderer("bbbbbbbbbbb", simple("1:00"), runs_title);
    byline["videoRenderer"]["longBylineText"] = {{"runs", Json::array({{{"text", "Byline"}}})}};
    // Here the length comes as runs instead of simpleText, and both forms must give 245 seconds
    // for "4:05".
    Json owner = renderer("aaaaaaaaaaa", {{"runs", Json::array({{{"text", "4:05"}}})}});
    owner["videoRenderer"]["ownerText"] = simple("Owner");
    // With both fields present ownerText wins; the byline is used only for the entry that has no
    // owner.
    owner["videoRenderer"]["longBylineText"] = simple("not this");
    // "zeta" comes first in the document but after "alpha" by key.
    Json answer = {
        {"zeta", Json::array({renderer("ccccccccccc", simple("0:01")), renderer("aaaaaaaaaaa", simple("9:99"))})},
        {"alpha", Json::array({owner, byline, renderer("live_______", Json()),
                               renderer("notitle____", simple("1:00"), Json(5)), renderer("bad________", simple("LIVE")),
                               renderer("over_______", simple("99999999999"))})},
        {"number", 5},
    };
    // Objects are walked in sorted key order, so "alpha" is read first and its "aaaaaaaaaaa" wins
    // over the "9:99" one under "zeta". The live entry, the title that is a number, the length
    // "LIVE" and the length too big for 32 bits are dropped, which leaves three.
    auto got = collect_videos(answer);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(Json(got[0]).dump(), R"({"id":"aaaaaaaaaaa","title":"T","author":"Owner","duration":245})");
    EXPECT_EQ(Json(got[1]).dump(), R"({"id":"bbbbbbbbbbb","title":"From runs","author":"Byline","duration":60})");
    // With neither an owner nor a byline the author is an empty string, and the video is still
    // kept.
    EXPECT_EQ(Json(got[2]).dump(), R"({"id":"ccccccccccc","title":"T","author":"","duration":1})");
    // The walk also accepts an array at the top; finding nothing usable gives an empty list.
    EXPECT_TRUE(collect_videos(Json::array({renderer("live_______", Json())})).empty());
}

class FakeYouTube : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test has its own fake, so the address must be set again every time. A fatal failure
        // in SetUp keeps the test body from running.
        ASSERT_TRUE(http::set_service_address(http::YOUTUBE_WEB, fake.base_url()));
    }
    FakeSuwayomi fake;
};

TEST_F(FakeYouTube, SearchSendsTheBodyAndReadsTheAnswer) {
    fake.on("POST", "/youtubei/v1/search", ScriptedReply::json(Json{{"contents", Json::array({renderer("aaaaaaaaaaa", simple("4:05"))})}}));
    // The quotes must be escaped in the JSON body, while the "ü" goes out as plain UTF-8.
    auto got = youtube_search("a \"query\" ü");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].duration, 245u);
    auto sent = fake.requests_to("/youtubei/v1/search");
    ASSERT_EQ(sent.size(), 1u);
    // The route was set by path alone, so the query string is checked here.
    EXPECT_EQ(sent[0].target, "/youtubei/v1/search?prettyPrint=false");
    EXPECT_EQ(sent[0].content_type, "application/json");
    EXPECT_EQ(sent[0].body,
              R"({"context":{"client":{"clientName":"WEB","clientVersion":"2.20241120.01.00","hl":"en"}},"query":"a \"query\" ü","params":"EgIQAQ=="})");
}

TEST_F(FakeYouTube, SearchAndOembedFailures) {
    fake.on("/youtubei/v1/search", reply(429, "slow down"));
    EXPECT_EQ(youtube_search("x").error(), "YouTube answered 429 Too Many Requests");
    // A reply that is not JSON must come back as an error; its wording is left open.
    fake.on("/youtubei/v1/search", ScriptedReply::bytes("not json", "text/plain"));
    EXPECT_FALSE(youtube_search("x"));
    // Each of these statuses gives the same single word, without the code.
    for (int status : {401, 403, 404, 500}) {
        fake.on("/oembed", reply(status, "{}"));
        EXPECT_EQ(youtube_oembed("https://www.youtube.com/watch?v=x").error(), "unavailable") << status;
    }
}

TEST_F(FakeYouTube, OembedReadsItsFields) {
    fake.on("/oembed", ScriptedReply::json(Json{{"title", "Song"}, {"author_name", "Band"}, {"thumbnail_width", 480}}));
    // The "&" and the blank must be percent-encoded, or "list" would become a parameter of its
    // own; the count of two below would then be three.
    auto info = youtube_oembed("https://www.youtube.com/watch?v=a&list=b c");
    ASSERT_TRUE(info) << info.error();
    // A missing thumbnail gives an empty string rather than a failure, and fields that are not
    // used are ignored.
    EXPECT_EQ(Json(*info).dump(), R"({"title":"Song","author":"Band","thumbnail":""})");
    auto sent = fake.requests_to("/oembed");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("url"), "https://www.youtube.com/watch?v=a&list=b c");
    EXPECT_EQ(sent[0].param("format"), "json");
    EXPECT_EQ(sent[0].query.size(), 2u);
}

TEST(PlayerServer, ServesThePageOnlyAtPlayer) {
    auto url = youtube_embed_url();
    ASSERT_TRUE(url) << url.error();
    // A second call must return the same address, port included, instead of starting another
    // server.
    EXPECT_EQ(youtube_embed_url().value(), *url);
    ASSERT_TRUE(url->starts_with("http://127.0.0.1:") && url->ends_with("/player"));
    // Cuts the seven characters of "/player" to leave the host and port.
    std::string base = url->substr(0, url->size() - 7);
    http::Client client;
    struct Case {
        std::string method, path;
        // The path has to match exactly once the query is cut off, so "/player?x" is served but
        // "/player/" and "/other?player" are not. The method plays no part: POST gets the page
        // too.
        int status;
    } cases[] = {{"GET", "/player", 200}, {"GET", "/player?x", 200}, {"POST", "/player", 200},
                 {"GET", "/player/", 404}, {"GET", "/", 404}, {"GET", "/other?player", 404}};
    for (const auto& c : cases) {
        http::Request request;
        request.method = c.method;
        request.url = base + c.path;
        auto response = client.send(request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, c.status) << c.method << " " << c.path;
        if (c.status == 200) {
            EXPECT_EQ(response->header("Content-Type"), "text/html; charset=utf-8");
            EXPECT_EQ(response->header("Cache-Control"), "no-store");
            EXPECT_NE(response->body.find("<title>Kavrel · YouTube</title>"), std::string::npos);
        } else {
            EXPECT_EQ(response->body, "");
        }
    }
}

}  // namespace
}  // namespace kavrel::youtube
