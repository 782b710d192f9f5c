// The test host's deployment settings: a new service origin joins the HTTP plug-in's allow list.
#include <gtest/gtest.h>

#include "appconfig/deployment.h"
#include "appconfig/permissions.h"
#include "plugins/url_scope.h"

namespace kavrel {
namespace {

TEST(Deployment, ServiceOriginJoinsTheHttpAllowList) {
    auto allowed = [](std::string_view url) {
        auto scope = resolve_permission(permission_table(), "plugin:http|fetch", "main", true);
        return scope && url_in_scope(*scope, url);
    };
    EXPECT_FALSE(allowed("http://127.0.0.1:4321/api/news"));
    ASSERT_TRUE(set_deployment_from_flag("serviceOrigin=http://127.0.0.1:4321/"));
    EXPECT_TRUE(allowed("http://127.0.0.1:4321/api/news"));
    EXPECT_FALSE(allowed("http://127.0.0.1:4321/updates/latest.json"));
    EXPECT_FALSE(allowed("http://127.0.0.1:4322/api/news"));
    Json page = deployment_for_page();
    EXPECT_EQ(page["serviceOrigin"], "http://127.0.0.1:4321");
    EXPECT_EQ(page["serviceConfigured"], true);
    EXPECT_EQ(page["updaterConfigured"], false);

    // The remote-access relay a test starts is handed to the page as it is given, less the slash.
    ASSERT_TRUE(set_deployment_from_flag("relayOrigin=wss://127.0.0.1:4400/"));
    EXPECT_EQ(deployment_for_page()["relayOrigin"], "wss://127.0.0.1:4400");

    EXPECT_EQ(set_deployment_from_flag("updaterKey=x").error(), "unknown deployment setting updaterKey");
    EXPECT_FALSE(set_deployment_from_flag("serviceOrigin"));
}

TEST(Deployment, RoomServiceLookUpsJoinTheHttpAllowList) {
    auto allowed = [](std::string_view url) {
        auto scope = resolve_permission(permission_table(), "plugin:http|fetch", "main", true);
        return scope && url_in_scope(*scope, url);
    };
    EXPECT_FALSE(allowed("http://127.0.0.1:4500/rooms?code=ABC123"));
    ASSERT_TRUE(set_deployment_from_flag("togetherOrigin=ws://127.0.0.1:4500/"));
    EXPECT_TRUE(allowed("http://127.0.0.1:4500/rooms"));
    EXPECT_TRUE(allowed("http://127.0.0.1:4500/rooms?code=ABC123"));
    EXPECT_FALSE(allowed("http://127.0.0.1:4500/together"));
    EXPECT_FALSE(allowed("http://127.0.0.1:4500/api/news"));
    ASSERT_TRUE(set_deployment_from_flag("iceServers="));
    Json page = deployment_for_page();
    EXPECT_EQ(page["togetherOrigin"], "ws://127.0.0.1:4500");
    EXPECT_EQ(page["iceServers"], "");
}

}  // namespace
}  // namespace kavrel
