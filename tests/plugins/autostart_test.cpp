// Start at login through an XDG autostart entry.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plugins/autostart_plugin.h"
#include "plugins/route.h"
#include "support/dispatch.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

// Enable, disable and the status query go through the plug-in router, and the test then looks at
// the desktop entry on disk, so the answers and the file are checked against each other. The
// entry's place follows from environment variables, which are set before the path is asked for and
// hold for the whole process. The second test builds the entry text directly and looks only at its
// quoting.
TEST(Autostart, EnableAndDisable) {
    test::TempDir dir;
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1), 0);
    EXPECT_EQ(*autostart_entry_path(), dir / "autostart/kavrel.desktop");

    EXPECT_EQ(test::json_of(test::route("plugin:autostart|is_enabled", Json::object())), false);
    EXPECT_TRUE(test::route("plugin:autostart|disable", Json::object()));  // nothing to remove
    ASSERT_TRUE(test::route("plugin:autostart|enable", Json::object()));
    EXPECT_EQ(test::json_of(test::route("plugin:autostart|is_enabled", Json::object())), true);
    std::string entry = test::read_file(dir / "autostart/kavrel.desktop");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n")) << entry;
    EXPECT_NE(entry.find("\nName=Kavrel\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "autostart/kavrel.desktop.tmp"));
    ASSERT_TRUE(test::route("plugin:autostart|disable", Json::object()));
    EXPECT_EQ(test::json_of(test::route("plugin:autostart|is_enabled", Json::object())), false);

    ASSERT_EQ(setenv("XDG_CONFIG_HOME", "relative/dir", 1), 0);  // ignored, as the XDG rules say
    ASSERT_EQ(setenv("HOME", dir.path().c_str(), 1), 0);
    EXPECT_EQ(*autostart_entry_path(), dir / ".config/autostart/kavrel.desktop");
    unsetenv("XDG_CONFIG_HOME");
}

// Two rounds of escaping add up. Inside the quotes a backslash goes before a double quote, dollar,
// backtick or backslash, and then each backslash is doubled, so `$` ends as `\\$` and one `\` as
// four. A percent sign doubles because a single one starts a field code.
TEST(Autostart, ProgramPathIsQuotedForTheExecKey) {
    struct Case {
        const char* program;
        const char* exec;  // nullptr: refused
    } cases[] = {
        {"/usr/bin/kavrel", R"(Exec="/usr/bin/kavrel")"},
        {"/opt/My Apps/kavrel", R"(Exec="/opt/My Apps/kavrel")"},
        {"/opt/100%/kavrel", R"(Exec="/opt/100%%/kavrel")"},
        {R"(/opt/a"b$c`d\e/kavrel)", R"(Exec="/opt/a\\"b\\$c\\`d\\\\e/kavrel")"},
        {"/opt/line\nbreak", nullptr},
    };
    for (const auto& c : cases) {
        auto entry = autostart_entry(c.program);
        if (!c.exec) {
            EXPECT_FALSE(entry) << c.program;
            continue;
        }
        ASSERT_TRUE(entry) << c.program;
        // The newlines on both sides pin the match to a whole line, so extra text after the
        // closing quote fails.
        EXPECT_NE(entry->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *entry;
    }
}

}  // namespace
}  // namespace kavrel
