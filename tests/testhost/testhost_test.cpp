// Drives the real kavrel-testhost binary over HTTP, as curl and the browser tests do.
#include <gtest/gtest.h>

#include "lib/dispatcher_commands.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

TEST(Testhost, AnswersCommandsErrorsAndEvents) {
    test::TesthostProcess host({"--test-events"});

    auto count = host.call("cpu_count");
    EXPECT_EQ(count.status, 200);
    EXPECT_EQ(count.content_type, "application/json");
    EXPECT_EQ(Json::parse(count.body).get<unsigned>(), cpu_count());

    auto unknown = host.call("no_such_command");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, "Command no_such_command not found");

    auto bad_arg = host.call("set_thumb_cache_limit", R"({"mb": "12"})");
    EXPECT_EQ(bad_arg.status, 400);
    EXPECT_TRUE(bad_arg.body.starts_with("invalid args `mb` for command `set_thumb_cache_limit`: ")) << bad_arg.body;

    auto bad_body = host.call("cpu_count", "{not json");
    EXPECT_EQ(bad_body.status, 400);

    auto stop = host.call("library_scan_stop", "");
    EXPECT_EQ(stop.status, 200);
    EXPECT_EQ(stop.body, "null");

    test::EventStream events(host.port());
    ASSERT_TRUE(events.wait_connected());
    ASSERT_EQ(host.post("/emit/scan:progress", R"({"done":1,"total":2})", "application/json").status, 204);
    auto ev = events.wait_for("scan:progress");
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->data, Json::parse(R"({"done":1,"total":2})"));
}

TEST(Testhost, UnknownSchemeAddressesAreNotFound) {
    test::TesthostProcess host;
    EXPECT_EQ(host.get("/scheme/reader/nothing").status, 404);
    EXPECT_EQ(host.get("/scheme/other/x").status, 404);
}

}  // namespace
}  // namespace kavrel
