// The test host's deployment settings: a new service origin joins the HTTP plug-in's allow list.
#include <gtest/gtest.h>

#include "appconfig/deployment.h"
#include "appconfig/permissions.h"
#include "plugins/url_scope.h"

namespace kavrel {
namespace {

// Whether the main window's HTTP plug-in may fetch the address.
bool allowed(std::string_view url) {
    auto scope = resolve_permission(permission_table(), "plugin:http|fetch", "main", true);
    return scope && url_in_scope(*scope, url);
}

TEST(Deployment, ServiceOriginJoinsTheHttpAllowList) {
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

    // The Discord application id reaches the page (Settings says when a build has none).
    ASSERT_TRUE(set_deployment_from_flag("discordApplicationId=123456789"));
    EXPECT_EQ(deployment_for_page()["discordApplicationId"], "123456789");

    // A test's short wait on outside services reaches the page; nothing but a positive count is taken.
    EXPECT_EQ(deployment_for_page()["serviceTimeoutMs"], 0);
    ASSERT_TRUE(set_deployment_from_flag("serviceTimeoutMs=3000"));
    EXPECT_EQ(deployment_for_page()["serviceTimeoutMs"], 3000);
    for (const char* bad : {"serviceTimeoutMs=0", "serviceTimeoutMs=3s", "serviceTimeoutMs="})
        EXPECT_FALSE(set_deployment_from_flag(bad)) << bad;

    EXPECT_EQ(set_deployment_from_flag("updaterKey=x").error(), "unknown deployment setting updaterKey");
    EXPECT_FALSE(set_deployment_from_flag("serviceOrigin"));
}

// The tracking sites' compiled-in bases fill the allow list; one a test gives joins it under the
// same paths only, and reaches the page with the other tracker settings.
TEST(Deployment, TrackerBasesJoinTheHttpAllowList) {
    EXPECT_TRUE(allowed("https://kitsu.app/api/edge/manga"));
    EXPECT_TRUE(allowed("https://myanimelist.net/v1/oauth2/token"));
    EXPECT_FALSE(allowed("https://myanimelist.net/v1/oauth2/authorize"));
    EXPECT_FALSE(allowed("http://127.0.0.1:4500/api/edge/manga"));
    ASSERT_TRUE(set_deployment_from_flag("kitsuBase=http://127.0.0.1:4500/"));
    ASSERT_TRUE(set_deployment_from_flag("shikimoriBase=http://127.0.0.1:4501"));
    ASSERT_TRUE(set_deployment_from_flag("kitsuClientId=abc"));
    EXPECT_TRUE(allowed("http://127.0.0.1:4500/api/oauth/token"));
    EXPECT_FALSE(allowed("http://127.0.0.1:4500/other"));
    EXPECT_TRUE(allowed("http://127.0.0.1:4501/oauth/token"));
    EXPECT_FALSE(allowed("http://127.0.0.1:4501/oauth/authorize"));
    Json trackers = deployment_for_page()["trackers"];
    EXPECT_EQ(trackers["kitsuBase"], "http://127.0.0.1:4500");
    EXPECT_EQ(trackers["kitsuClientId"], "abc");
    EXPECT_EQ(trackers["kitsuClientSecret"], "");
}

// A room service a test gives joins the allow list for its look-ups only.
TEST(Deployment, RoomServiceLookUpsJoinTheHttpAllowList) {
    EXPECT_FALSE(allowed("http://127.0.0.1:4600/rooms?code=ABC123"));
    ASSERT_TRUE(set_deployment_from_flag("togetherOrigin=ws://127.0.0.1:4600/"));
    EXPECT_TRUE(allowed("http://127.0.0.1:4600/rooms"));
    EXPECT_TRUE(allowed("http://127.0.0.1:4600/rooms?code=ABC123"));
    EXPECT_FALSE(allowed("http://127.0.0.1:4600/together"));
    EXPECT_FALSE(allowed("http://127.0.0.1:4600/api/news"));
    ASSERT_TRUE(set_deployment_from_flag("iceServers="));
    Json page = deployment_for_page();
    EXPECT_EQ(page["togetherOrigin"], "ws://127.0.0.1:4600");
    EXPECT_EQ(page["iceServers"], "");
}

}  // namespace
}  // namespace kavrel
