// The kavrel-app scheme over the asset table built into the program.
#include <gtest/gtest.h>

#include "appconfig/csp.h"
#include "shell/app_assets.h"
#include "shell/bridge_script.h"

namespace kavrel::shell {
namespace {

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(AppAssets, TheSchemeServesTheAssetTable) {
    const AssetTable& table = embedded_assets();
    if (!table.find("/index.html")) GTEST_SKIP() << "built without web/dist";
    // The bridge's hash is registered before the first page loads; the policy of every page has it.
    const std::string hash = csp_script_hash(bridge_user_script(std::string(64, 'k')));
    add_csp_script_hash(hash);

    struct Case {
        const char* uri;
        const char* key;  // the asset expected
    };
    const Case cases[] = {
        {"kavrel-app://localhost", "/index.html"},
        {"kavrel-app://localhost/", "/index.html"},
        {"kavrel-app://localhost/index.html?x=1#top", "/index.html"},
        {"kavrel-app://localhost/library/series/42", "/index.html"},  // no server-side routes
        {"kavrel-app://localhost/favicon.svg", "/favicon.svg"},
        {"kavrel-app://localhost/fav%69con.svg?v=2", "/favicon.svg"},  // the path is percent-decoded
        {"kavrel-app://localhost/favicon.svg%", "/index.html"},        // a broken escape finds nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        SchemeResponse r = serve_app_asset(c.uri);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(text(r.body), text(*table.decompress(*table.find(c.key))));
        std::string csp = r.header("Content-Security-Policy");
        if (std::string_view(c.key) == "/index.html") {
            EXPECT_EQ(r.header("Content-Type"), "text/html");
            auto script_src = csp.find("script-src ");
            ASSERT_NE(script_src, std::string::npos) << csp;
            EXPECT_NE(csp.find("'" + hash + "'", script_src), std::string::npos) << csp;
            EXPECT_NE(csp.find("frame-src "), std::string::npos) << csp;
        } else {
            EXPECT_EQ(r.header("Content-Type"), "image/svg+xml");
            EXPECT_EQ(csp, "");  // the policy is for documents only
        }
    }

    // Only our own host is served.
    for (const char* other :
         {"kavrel-app://elsewhere/index.html", "kavrel-app://localhost.example/", "reader://localhost/"})
        EXPECT_EQ(serve_app_asset(other).status, 404) << other;
}

TEST(AppAssets, ATableWithoutAStartDocumentAnswersNotFound) {
    AssetTable empty({}, {});
    SchemeResponse r = serve_app_asset(empty, "kavrel-app://localhost/");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("Content-Security-Policy"), "");
}

}  // namespace
}  // namespace kavrel::shell
