/*
 * Checks how an answer's CORS headers are narrowed to the requesting origin, and how a whole
 * scheme job treats the answer it gets. The first two tests call scope_cors and origin_header
 * directly on hand-built responses. The last two go through run_scheme_job with a lambda as the
 * answerer, so they see the scoping and the handling of exceptions together. Every successful
 * response comes from page(), which makes unwanted changes to the body or status easy to spot.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/scheme_job.h"
#include "shell/scope_cors.h"

namespace kavrel::shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The three body bytes are a marker: a test that still finds 1, 2, 3 afterwards knows the body was
// left alone.
SchemeResponse page(Headers headers) {
    SchemeResponse r;
    r.status = 200;
    r.headers = std::move(headers);
    r.body = {1, 2, 3};
    return r;
}

TEST(ScopeCors, KeepsThePermissiveHeaderOnlyForOwnPages) {
    const Headers permissive = {{"Content-Type", "image/webp"},
                                {"Access-Control-Allow-Origin", "*"},
                                {"Cache-Control", "max-age=31536000"}};
    struct Case {
        // nullopt is a request without an Origin, which differs from the literal text "null"
        // further down.
        std::optional<std::string> origin;
        Headers before;
        Headers after;
    };
    // Header lists are compared in order. In the first row the "*" entry disappears from the
    // middle, and the echoed origin and Vary are added at the end. Origins match exactly: adding
    // ":8080" or writing the same address in capitals makes it a foreign one.
    const Case cases[] = {
        {"kavrel-app://localhost", permissive,
         {{"Content-Type", "image/webp"}, {"Cache-Control", "max-age=31536000"},
          {"Access-Control-Allow-Origin", "kavrel-app://localhost"}, {"Vary", "Origin"}}},
        {"https://kavrel-app.localhost", permissive,
         {{"Content-Type", "image/webp"}, {"Cache-Control", "max-age=31536000"},
          {"Access-Control-Allow-Origin", "https://kavrel-app.localhost"}, {"Vary", "Origin"}}},
        // Any earlier Vary and every duplicate of the header are replaced.
        {"http://kavrel-app.localhost",
         {{"access-control-allow-origin", "*"}, {"Vary", "Accept"}, {"Access-Control-Allow-Origin", "x"}},
         {{"Access-Control-Allow-Origin", "http://kavrel-app.localhost"}, {"Vary", "Origin"}}},
        // No origin: the answer stays permissive, without Vary.
        {std::nullopt, permissive, permissive},
        // Other origins lose the header; Vary stays as it was.
        {"null", permissive, {{"Content-Type", "image/webp"}, {"Cache-Control", "max-age=31536000"}}},
        {"https://example.com", {{"Access-Control-Allow-Origin", "*"}, {"Vary", "Accept"}}, {{"Vary", "Accept"}}},
        {"kavrel-app://localhost:8080", permissive,
         {{"Content-Type", "image/webp"}, {"Cache-Control", "max-age=31536000"}}},
        {"HTTPS://KAVREL-APP.LOCALHOST", permissive,
         {{"Content-Type", "image/webp"}, {"Cache-Control", "max-age=31536000"}}},
        // An answer without the header (a 404, say) is never changed.
        {"kavrel-app://localhost", {{"Content-Type", "text/plain"}}, {{"Content-Type", "text/plain"}}},
        {"https://example.com", {{"Content-Type", "text/plain"}}, {{"Content-Type", "text/plain"}}},
    };
    for (const auto& c : cases) {
        SchemeResponse r = page(c.before);
        // A value other than page()'s 200, so a scope_cors that reset the status would be noticed.
        r.status = 206;
        scope_cors(r, c.origin);
        SCOPED_TRACE(c.origin.value_or("<none>"));
        EXPECT_EQ(r.headers, c.after);
        EXPECT_EQ(r.status, 206);
        EXPECT_EQ(r.body, (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

TEST(ScopeCors, OriginHeaderCountsOnlyWhenVisibleAsciiOrTab) {
    EXPECT_EQ(origin_header(std::nullopt), std::nullopt);
    EXPECT_EQ(origin_header("kavrel-app://localhost"), "kavrel-app://localhost");
    EXPECT_EQ(origin_header("a\tb"), "a\tb");
    EXPECT_EQ(origin_header(""), "");
    // 0x7f is DEL, the first code after the visible ASCII range. One such byte discards the whole
    // value; it is not cut out of it.
    EXPECT_EQ(origin_header("kavrel-app://localhost\x7f"), std::nullopt);
    // The two escaped bytes are the UTF-8 form of one accented letter, and both lie above ASCII.
    EXPECT_EQ(origin_header("https://caf\xc3\xa9.example"), std::nullopt);
    EXPECT_EQ(origin_header(std::string_view("a\nb")), std::nullopt);

    // Such an origin is absent, so the answer keeps its "*".
    SchemeResponse r = page({{"Access-Control-Allow-Origin", "*"}});
    scope_cors(r, origin_header("https://caf\xc3\xa9.example"));
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
}

TEST(SchemeJob, ReaderAnswersAreScopedMusicAnswersAreNot) {
    const Headers permissive = {{"Access-Control-Allow-Origin", "*"}, {"Accept-Ranges", "bytes"}};
    // The answerer ignores both the scheme and the request, so a difference between the reader and
    // music results can only come from run_scheme_job.
    SchemeAnswer answer = [&](std::string_view, const SchemeRequest&) { return page(permissive); };
    SchemeRequest request{"reader://localhost/page?x=1", "", {}};

    auto reader = run_scheme_job("reader", request, std::string("https://example.com"), answer);
    // header() yields an empty string for a header that is not there, so this means the permissive
    // entry was removed.
    EXPECT_EQ(reader.header("Access-Control-Allow-Origin"), "");
    auto own = run_scheme_job("reader", request, std::string("kavrel-app://localhost"), answer);
    EXPECT_EQ(own.header("Access-Control-Allow-Origin"), "kavrel-app://localhost");

    auto music = run_scheme_job("music", request, std::string("https://example.com"), answer);
    // Comparing the full list also shows that no Vary was added and the order was kept.
    EXPECT_EQ(music.headers, permissive);
}

TEST(SchemeJob, AnAbortedAnswerIsABare500AndLaterRequestsAreAnswered) {
    int calls = 0;
    SchemeAnswer answer = [&](std::string_view, const SchemeRequest& r) -> SchemeResponse {
        // Counted before the throw, so failing requests are included in the total.
        ++calls;
        if (r.uri.ends_with("boom")) throw std::runtime_error("decoder exploded");
        return page({{"Access-Control-Allow-Origin", "*"}});
    };
    for (const char* scheme : {"reader", "music"}) {
        auto failed = run_scheme_job(scheme, {std::string(scheme) + "://localhost/boom", "", {}},
                                     std::string("kavrel-app://localhost"), answer);
        EXPECT_EQ(failed.status, 500);
        // Even the app's own origin gets no CORS header on this 500: nothing of the usual answer
        // is left.
        EXPECT_TRUE(failed.headers.empty());
        EXPECT_TRUE(failed.body.empty());
        auto next = run_scheme_job(scheme, {std::string(scheme) + "://localhost/fine", "", {}}, std::nullopt, answer);
        EXPECT_EQ(next.status, 200);
    }
    // Two schemes with two requests each make 4, so a failed request is not tried a second time.
    EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace kavrel::shell
