// The compiled-in configuration and command permission table.
#include <gtest/gtest.h>

#include <set>

#include "appconfig/app_config.h"
#include "appconfig/application_context.h"
#include "appconfig/permissions.h"

namespace kavrel {
namespace {

// Pins the compiled-in values literally, so an intended change of the configuration has to be made
// here as well.
TEST(AppConfig, IdentityAndMainWindow) {
    const AppConfig& c = application_context().config;
    EXPECT_EQ(c.product_name, "Kavrel");
    EXPECT_EQ(c.version, "0.11.0");
    EXPECT_EQ(c.identifier, "com.kavrel.desktop");
    EXPECT_EQ(c.frontend_dist, "../dist");
    EXPECT_EQ(c.bundle_icons.size(), 5u);
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowConfig* w = c.window("main");
    // Has to be an ASSERT: the lines below dereference the pointer, and a missing window would
    // crash the test program instead of failing one test.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url, "index.html");
    EXPECT_EQ(w->title, "kavrel desktop (beta)");
    EXPECT_EQ(w->width, 1340);
    EXPECT_EQ(w->height, 880);
    EXPECT_EQ(w->min_width, 900);
    EXPECT_EQ(w->min_height, 600);
    EXPECT_TRUE(w->center);
    EXPECT_FALSE(w->decorations);
    // Joined into one condition, so a failure says that one of the flags is off but not which.
    EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable);
    EXPECT_TRUE(w->drag_drop_enabled);
    EXPECT_FALSE(w->zoom_hotkeys_enabled || w->incognito || w->fullscreen || w->always_on_top);
    EXPECT_FALSE(w->max_width || w->x || w->theme);
    EXPECT_EQ(c.plugins.at("deep-link")["desktop"]["schemes"], Json::parse(R"(["kavrel"])"));
    // Only the end of the address is compared, because its host comes from the deployment
    // settings.
    EXPECT_TRUE(c.plugins.at("updater")["endpoints"][0].get<std::string>().ends_with("/updates/latest.json"));
}

TEST(AppConfig, SecurityPolicy) {
    const auto& csp = app_config().csp;
    // The fixed count catches a directive that is added or dropped, which the checks of single
    // directives below would miss.
    EXPECT_EQ(csp.size(), 12u);
    // Plain http only to this machine and to the tracking site the page asks itself.
    EXPECT_EQ(csp.at("connect-src"), "'self' ipc: http://ipc.localhost https: http://127.0.0.1:* http://localhost:* " +
                                         app_config().deployment.trackers.at("anilistApi") +
                                         " ws: wss: reader: http://reader.localhost");
    EXPECT_EQ(csp.at("media-src"), "'self' data: blob: https: http: music: http://music.localhost");
    EXPECT_EQ(csp.at("form-action"), "'none'");
    EXPECT_EQ(csp.at("style-src"), "'self' 'unsafe-inline'");
    // The player page is served from this machine on a port the system picks at run time, so the
    // frame rule needs a wildcard port.
    EXPECT_NE(csp.at("frame-src").find("http://127.0.0.1:*"), std::string::npos);
    EXPECT_NE(csp.at("script-src").find("https://challenges.cloudflare.com"), std::string::npos);
    // A sign-in host left at its placeholder is allowed nowhere.
    const auto& d = app_config().deployment;
    // Applies only while sign-in is not configured; a build with a real host skips the loop, since
    // the policy may then name it.
    if (!d.sign_in_configured) {
        for (const auto& [name, sources] : csp) EXPECT_EQ(sources.find(d.sign_in_host), std::string::npos) << name;
    }
}

TEST(Permissions, ResolvedTable) {
    const PermissionTable& t = permission_table();
    EXPECT_EQ(t.commands.size(), 136u);  // with the credential store's get, set and delete
    std::set<std::string> doubled;
    for (const auto& [name, entries] : t.commands) {
        // Collects the names with two entries, so the comparison below notices both a new double
        // and one that has gone.
        if (entries.size() == 2) doubled.insert(name);
        for (const auto& e : entries) {
            EXPECT_TRUE(e.local) << name;
            EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << name;
        }
    }
    EXPECT_EQ(doubled, (std::set<std::string>{"plugin:opener|reveal_item_in_dir", "plugin:window|is_fullscreen",
                                              "plugin:window|is_maximized"}));
    // The order matters: each command's scope number is its position plus one, so fetch must have
    // 1 and fetch_cancel_body 5.
    const char* http[] = {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"};
    for (int i = 0; i < 5; ++i) {
        const auto& entries = t.commands.at(std::string("plugin:http|") + http[i]);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].scope, i + 1) << http[i];
    }
    // Being absent from the table is what refuses a command, so these names must not appear at
    // all.
    for (const char* refused : {"plugin:deep-link|get_current", "plugin:log|log", "plugin:opener|open_path",
                                "plugin:window|set_size", "plugin:window|hide", "plugin:app|app_hide", "cpu_count"})
        EXPECT_FALSE(t.commands.contains(refused)) << refused;
    EXPECT_EQ(t.global_scopes.at("opener").allow.size(), 4u);
}

TEST(Permissions, WindowAndContext) {
    const PermissionTable& t = permission_table();
    // The arguments after the command are the window label and whether the caller is local. The
    // refusals below each change one argument of this accepted call, and "main-2" shows that a
    // label must match as a whole, not by its beginning.
    auto fetch = resolve_permission(t, "plugin:http|fetch", "main", true);
    ASSERT_TRUE(fetch);
    EXPECT_FALSE(fetch->allow.empty());
    EXPECT_FALSE(resolve_permission(t, "plugin:http|fetch", "signin", true));
    EXPECT_FALSE(resolve_permission(t, "plugin:http|fetch", "main", false));
    EXPECT_FALSE(resolve_permission(t, "plugin:http|fetch", "main-2", true));
    auto open = resolve_permission(t, "plugin:opener|open_url", "main", true);
    ASSERT_TRUE(open);
    // The same count as the opener's global allow list in the test above, which shows that
    // resolving a command brings that list in.
    EXPECT_EQ(open->allow.size(), 4u);  // the opener's global scope

    // A pattern without a star must equal the whole label. In "a*b*c" against "aXbYc" the stars
    // take X and Y; "aXbY" fails because nothing is left for the c. "pop-*" refuses "pop" because
    // the hyphen is literal.
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    } cases[] = {{"main", "main", true}, {"main", "mainx", false}, {"main", "", false}, {"*", "anything", true},
                 {"pop-*", "pop-1", true}, {"pop-*", "pop", false}, {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}};
    for (const auto& c : cases) EXPECT_EQ(label_pattern_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

}  // namespace
}  // namespace kavrel
