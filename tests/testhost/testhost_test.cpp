// Drives the real kavrel-testhost binary over HTTP, as curl and the browser tests do.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <optional>

#include "lib/base64url.h"
#include "lib/dispatcher_commands.h"
#include "reader/reader_scheme.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

// One host serves all the steps: plain answers, then the error texts, then an event sent over the
// stream.
TEST(Testhost, AnswersCommandsErrorsAndEvents) {
    test::TesthostProcess host({"--test-events"});

    auto count = host.call("cpu_count");
    EXPECT_EQ(count.status, 200);
    EXPECT_EQ(count.content_type, "application/json");
    // Host and test run on the same machine, so calling the function directly gives the expected
    // number.
    EXPECT_EQ(Json::parse(count.body).get<unsigned>(), cpu_count());

    auto unknown = host.call("no_such_command");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, "Command no_such_command not found");

    // A string where a number is expected. Only the start of the message is compared, because the
    // rest describes the parse failure.
    auto bad_arg = host.call("set_thumb_cache_limit", R"({"mb": "12"})");
    EXPECT_EQ(bad_arg.status, 400);
    EXPECT_TRUE(bad_arg.body.starts_with("invalid args `mb` for command `set_thumb_cache_limit`: ")) << bad_arg.body;

    auto bad_body = host.call("cpu_count", "{not json");
    EXPECT_EQ(bad_body.status, 400);

    // An empty body counts as no arguments, unlike the malformed one above, and a command without
    // a result answers null.
    auto stop = host.call("library_scan_stop", "");
    EXPECT_EQ(stop.status, 200);
    EXPECT_EQ(stop.body, "null");

    // The stream has to be connected before the event is emitted; otherwise the event could pass
    // before anyone listens.
    test::EventStream events(host.port());
    ASSERT_TRUE(events.wait_connected());
    ASSERT_EQ(host.post("/emit/scan:progress", R"({"done":1,"total":2})", "application/json").status, 204);
    auto ev = events.wait_for("scan:progress");
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->data, Json::parse(R"({"done":1,"total":2})"));
}

// An unknown path under a known scheme and an unknown scheme get the same status.
TEST(Testhost, UnknownSchemeAddressesAreNotFound) {
    test::TesthostProcess host;
    EXPECT_EQ(host.get("/scheme/reader/nothing").status, 404);
    EXPECT_EQ(host.get("/scheme/other/x").status, 404);
}

TEST(Testhost, ReaderAnswersAreReadableOnlyByItsOwnOrigin) {
    test::TesthostProcess host;
    auto chapter = host.home() / "Series" / "Chapter 1";
    std::filesystem::create_directories(chapter);
    // The temporary stream closes at the end of this statement, so the page is on disk before it
    // is requested.
    std::ofstream(chapter / "001.jpg") << "page";
    // The address carries the series folder in base64url, which keeps slashes out of the query,
    // then the chapter and page counted from 0.
    const std::string page = "/scheme/reader/?p=" + base64url_encode((host.home() / "Series").string()) + "&c=0&pg=0";
    const std::string own = "http://127.0.0.1:" + std::to_string(host.port());

    struct Case {
        std::optional<std::string> origin;
        std::string allow;  // "" for no header
        std::string vary;
    };
    const Case cases[] = {
        {own, own, "Origin"},
        {std::nullopt, "*", ""},  // no origin: not a cross-origin read
        {"https://example.com", "", ""},
        {"http://localhost:" + std::to_string(host.port()), "", ""},
        {"http://127.0.0.1:" + std::to_string(host.port() + 1), "", ""},
        {"kavrel-app://localhost", "", ""},  // the desktop's origin is not this host's
        {"null", "", ""},
    };
    httplib::Client c("127.0.0.1", host.port());
    c.set_read_timeout(10, 0);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.origin.value_or("<none>"));
        httplib::Headers headers;
        if (k.origin) headers.emplace("Origin", *k.origin);
        auto r = c.Get(page.c_str(), headers);
        ASSERT_TRUE(r);
        // A foreign origin still gets the page with status 200. What keeps its scripts from
        // reading the answer is the absent allow header, which browsers enforce.
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "page");
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), k.allow);
        // Vary tells caches that an answer naming one origin must not be reused for another.
        EXPECT_EQ(r->get_header_value("Vary"), k.vary);
    }
}

}  // namespace
}  // namespace kavrel
