// What the opener hands to the desktop.
#include <gtest/gtest.h>

#include "plugins/opener_plugin.h"
#include "plugins/route.h"
#include "plugins/url_scope.h"

namespace kavrel {
namespace {

// Addresses are checked against the opener's granted scope, and one that passes goes on to a
// launcher function. The first test passes in a launcher that only records what it gets, so
// nothing is opened on the desktop. The second sends bad input through the router, to see that
// refusals come back as errors there too.
TEST(Opener, OnlyMailTelephoneAndWebAddresses) {
    const CommandScope& scope = permission_table().global_scopes.at("opener");
    struct Case {
        const char* url;
        const char* launched;  // nullptr: refused
    } cases[] = {
        {"https://kavrel.example/news", "https://kavrel.example/news"},
        {"http://example.org", "http://example.org"},
        {"HTTPS://Example.org/A", "https://Example.org/A"},
        {"mailto:someone@example.org?subject=Hi", "mailto:someone@example.org?subject=Hi"},
        {"tel:+441234567", "tel:+441234567"},
        {"file:///etc/passwd", nullptr},
        {"kavrel://anilist-auth", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://example.org/file", nullptr},
        {"/home/user/file.cbz", nullptr},
        {"https:/example.org", nullptr},
        {" https://example.org", nullptr},
        {"https://example.org/\n--help", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string launched;
        Status s = open_url_in_scope(scope, c.url, [&](const std::string& uri) -> Status {
            launched = uri;
            return {};
        });
        if (c.launched) {
            EXPECT_TRUE(s) << c.url;
            EXPECT_EQ(launched, c.launched);
        } else {
            ASSERT_FALSE(s) << c.url;
            EXPECT_EQ(s.error(), url_not_allowed_message(c.url));
            EXPECT_TRUE(launched.empty()) << c.url;
        }
    }
}

TEST(Opener, RefusalsThroughTheRouter) {
    Outcome o = test::route("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), url_not_allowed_message("file:///etc/passwd"));
    Outcome missing = test::route("plugin:opener|reveal_item_in_dir", {{"path", "/no/such/kavrel/file"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Path does not exist: /no/such/kavrel/file");
    // The command takes a single path or a list under paths. For a relative path only the failure
    // is checked, not its text.
    Outcome relative = test::route("plugin:opener|reveal_item_in_dir", {{"paths", {"relative/file"}}});
    ASSERT_FALSE(relative);
}

}  // namespace
}  // namespace kavrel
