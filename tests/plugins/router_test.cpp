// Who may run plug-in commands.
#include <gtest/gtest.h>

#include <thread>

#include "plugins/plugins.h"
#include "plugins/route.h"
#include "support/dispatch.h"

namespace kavrel {
namespace {

// Calls go out with varying callers, command names and registries, and the error text tells where
// each one stopped. A refusal by the permission check has its own message, so it can be told from
// a command that ran and failed or one that nobody answers. The check comes before the lookup in
// the registry, and that holds for plug-ins added later as well.
TEST(PluginRouter, OnlyTheMainWindowsLocalPage) {
    struct Case {
        PluginCaller caller;
        bool allowed;
    } cases[] = {
        {{"main", true}, true},
        {{"main", false}, false},       // a remote page in the main window
        {{"signin", true}, false},      // another window
        {{"", true}, false},
        {{"Main", true}, false},
        {{"main-2", true}, false},
    };
    for (const auto& c : cases) {
        for (const char* name : {"plugin:app|version", "plugin:autostart|is_enabled", "plugin:http|fetch"}) {
            Outcome o = test::route(name, Json::object(), c.caller);
            if (c.allowed) {
                if (std::string(name) == "plugin:app|version") {
                    EXPECT_EQ(test::json_of(o), "0.11.0");
                }
                // A fetch without arguments may fail for its own reasons, so only the refusal
                // message is ruled out.
                if (!o) {
                    EXPECT_NE(o.error(), plugin_not_allowed_message(name)) << name;
                }
            } else {
                ASSERT_FALSE(o) << name << " from " << c.caller.window_label;
                EXPECT_EQ(o.error(), plugin_not_allowed_message(name));
            }
        }
    }
}

TEST(PluginRouter, CommandsOutsideTheTable) {
    // Not granted: refused even for the main window.
    for (const char* name : {"plugin:deep-link|get_current", "plugin:opener|open_path", "plugin:window|set_size",
                             "plugin:log|log", "cpu_count", "plugin:http|fetch "}) {
        // Names must match exactly: the last one differs from a granted command by a space at its
        // end.
        Outcome o = test::route(name, Json::object());
        ASSERT_FALSE(o) << name;
        EXPECT_EQ(o.error(), plugin_not_allowed_message(name));
    }
    // Granted but answered by no plug-in of this host.
    Outcome menu = test::route("plugin:menu|new", Json::object());
    // This name passes the permission check and fails in the registry lookup, hence the other
    // message.
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error(), "Command plugin:menu|new not found");
}

TEST(PluginRouter, HostPluginsJoinTheRegistry) {
    // The shell adds its own plug-ins; they get the same check and may answer later.
    PluginRegistry registry;
    // A registry of its own keeps the added dialog command out of the one other tests share.
    register_core_plugins(registry);
    registry.add("plugin:dialog|open", [](PluginCall call, ReplyFn reply) {
        // The handler returns before there is an answer, so call and reply move into the thread,
        // which outlives the handler's parameters. test::route() waits for the reply.
        std::thread([call = std::move(call), reply = std::move(reply)] {
            reply(Answer(Json{{"title", call.args().get_or<std::string>("title", "").value()},
                              {"window", call.caller.window_label}}));
        }).detach();
    });
    Outcome o = test::route(registry, permission_table(), "plugin:dialog|open", {{"title", "Pick"}});
    EXPECT_EQ(test::json_of(o), (Json{{"title", "Pick"}, {"window", "main"}}));
    // Same registry and command, but from another window: being registered gives a plug-in no way
    // past the check.
    Outcome refused = test::route(registry, permission_table(), "plugin:dialog|open", {{"title", "Pick"}}, {"other", true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), plugin_not_allowed_message("plugin:dialog|open"));
    EXPECT_EQ(test::json_of(test::route(registry, permission_table(), "plugin:app|version", Json::object())), "0.11.0");
}

}  // namespace
}  // namespace kavrel
