/*
 * Checks when WebKit's inspector server is allowed. automation_wanted decides from the strings in
 * an AutomationEnv, and automation_from_environment answers for the real process environment,
 * removing the inspector variables when the switch is off. The second test therefore changes
 * process-wide variables and unsets them before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/automation.h"

namespace kavrel::shell {
namespace {

TEST(Automation, OnlyTheSwitchTurnsItOnAndOnlyOnLoopback) {
    struct Case {
        AutomationEnv env;
        // Three outcomes: false is off, true is on, and an error means the switch is on but an
        // address was refused.
        Result<bool> want;
    };
    const std::string refused_any = "refusing an inspector server on 0.0.0.0:4444: automation listens on 127.0.0.1 only";
    const Case cases[] = {
        {{}, false},
        {{nullptr, "127.0.0.1:4444", nullptr}, false},  // WebKit's own variable alone is no switch
        {{"0", "127.0.0.1:4444", nullptr}, false},
        {{"yes", nullptr, nullptr}, false},
        {{"1", nullptr, nullptr}, true},
        {{"1", "127.0.0.1:4444", nullptr}, true},
        {{"1", "127.0.0.1:4444", "127.0.0.1:4445"}, true},
        {{"1", "0.0.0.0:4444", nullptr}, fail(refused_any)},
        {{"1", "127.0.0.1:4444", "192.168.1.2:80"},
         fail("refusing an inspector server on 192.168.1.2:80: automation listens on 127.0.0.1 only")},
        {{"1", "127.0.0.1.example:1", nullptr},
         fail("refusing an inspector server on 127.0.0.1.example:1: automation listens on 127.0.0.1 only")},
        {{"1", "127.0.0.1:", nullptr}, fail("refusing an inspector server on 127.0.0.1:: automation listens on 127.0.0.1 only")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.env.automation ? c.env.automation : "-") << " "
                                        << (c.env.inspector ? c.env.inspector : "-"));
        EXPECT_EQ(automation_wanted(c.env), c.want);
    }
}

TEST(Automation, ANormalStartDropsTheInspectorVariables) {
    // Cleared first, as a switch inherited from the caller would change the result.
    unsetenv(AUTOMATION_SWITCH);
    setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:4444", 1);
    setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "0.0.0.0:4445", 1);
    EXPECT_EQ(automation_from_environment(), false);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);

    setenv(AUTOMATION_SWITCH, "1", 1);
    setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:4444", 1);
    EXPECT_EQ(automation_from_environment(), true);
    EXPECT_STREQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), "127.0.0.1:4444");
    unsetenv(AUTOMATION_SWITCH);
    unsetenv("WEBKIT_INSPECTOR_SERVER");
}

}  // namespace
}  // namespace kavrel::shell
