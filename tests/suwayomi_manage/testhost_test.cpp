// The eight managed-server and install commands through the real test host, in a private network
// namespace so that port 4567 holds only the fake server this test starts.
#include <gtest/gtest.h>

#include "helpers.h"
#include "support/fake_suwayomi.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

TEST(ManagedThroughTesthost, EightCommands) {
    KAVREL_IN_PRIVATE_NETWORK();
    test::FakeSuwayomi feed;
    feed.on("/repos/Suwayomi/Suwayomi-Server/releases/latest", test::ScriptedReply::json({{"tag_name", "v9.0.0"}}));
    feed.on(test::FakeSuwayomi::GRAPHQL,
            test::ScriptedReply::json(Json::parse(R"({"data":{"updateExtension":{"extension":{"isInstalled":true,"name":"W"}}}})")));
    test::TempDir dir;
    test::FakeProcess users(dir, "ok");
    test::TesthostProcess host({"--service", "github-api=" + feed.base_url()});

    struct Case {
        const char* command;
        std::string args;
        int status;
        std::string body;  // JSON answer, or the error text
    };
    const Case cases[] = {
        {"suwayomi_managed_status", "{}", 200, R"({"installed":false,"running":true})"},
        {"suwayomi_idle_stop", "{}", 200, "false"},
        {"suwayomi_managed_stop", "{}", 200, "null"},
        {"suwayomi_check_update", "{}", 200, R"({"current":null,"latest":"v9.0.0","update_available":false})"},
        {"suwayomi_install_and_start", "{}", 400,
         "One-click install isn't available on this platform yet. Install Suwayomi yourself and connect it above."},
        {"suwayomi_update", "{}", 400, "Managed Suwayomi isn't available on this platform."},
        {"suwayomi_uninstall", "{}", 400, "Managed Suwayomi isn't available on this platform."},
        {"suwayomi_install_source", R"({"baseUrl":")" + feed.base_url() + R"(","username":"","password":""})", 200,
         R"({"installed":true,"pkg_name":"eu.kanade.tachiyomi.extension.en.weebcentral","name":"W"})"},
    };
    for (const auto& c : cases) {
        auto answer = host.call(c.command, c.args);
        EXPECT_EQ(answer.status, c.status) << c.command << ": " << answer.body;
        if (c.status == 200) {
            EXPECT_EQ(Json::parse(answer.body, nullptr, false), Json::parse(c.body)) << c.command;
        } else {
            EXPECT_EQ(answer.body, c.body) << c.command;
        }
    }
    // The stop left the server the user runs alone.
    EXPECT_TRUE(users.alive());
}

}  // namespace
}  // namespace kavrel
