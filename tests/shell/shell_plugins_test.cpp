// The shell's own plug-ins, as far as they work without a display: their arguments, their answers
// and the window plug-in's choice of window.
#include <gtest/gtest.h>

#include <glib.h>

#include <future>
#include <regex>

#include "plugins/plugin_router.h"
#include "shell/app_plugin.h"
#include "shell/dialog_plugin.h"
#include "shell/notification_plugin.h"
#include "shell/window_plugin.h"
#include "support/dispatch.h"

namespace kavrel::shell {
namespace {

// Routes one call and waits, running the default main context meanwhile (where the GTK plug-ins
// answer).
Outcome route(const PluginRegistry& registry, const std::string& name, const Json& args) {
    // Shared ownership lets the callback keep the promise alive. If the deadline passes and route
    // returns first, a late answer still has a valid place to go.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    route_plugin_call(registry, permission_table(), name, Payload::of_json(args), PluginCaller{"main", true},
                      [promise](Outcome o) { promise->set_value(std::move(o)); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A zero wait only polls. Blocking on the future here would stop this thread from running the
    // main context, and an answer scheduled there could never arrive.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) return fail("test: no answer in time");
        // FALSE makes the iteration return at once when nothing is pending, so the deadline is
        // checked again on the next round.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return future.get();
}

// Reads the options without going through the router. The command name given to Args is the one
// that appears in the expected error texts.
Result<OpenDialogOptions> open_options(const Json& args) {
    Payload payload = Payload::of_json(args);
    return read_open_options(Args("plugin:dialog|open", payload));
}

TEST(DialogPlugin, OpenOptionsAsTheClientSendsThem) {
    // Leaving out "options" altogether is valid and gives the defaults.
    auto none = open_options(Json::object());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->directory || none->multiple || none->title || none->default_path);

    auto full = open_options(Json::parse(R"({"options": {"title": "Add a library folder", "directory": true,
        "multiple": true, "defaultPath": "/home/u/Manga",
        "filters": [{"name": "Comic archives", "extensions": ["cbz", "zip"]}, {"name": "All", "extensions": ["*"]}]}})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->title, "Add a library folder");
    EXPECT_TRUE(full->directory && full->multiple);
    EXPECT_EQ(full->default_path, "/home/u/Manga");
    // Must be an ASSERT: the lines below index into the list and would read past its end if it
    // were empty.
    ASSERT_EQ(full->filters.size(), 2u);
    EXPECT_EQ(full->filters[0].name, "Comic archives");
    EXPECT_EQ(full->filters[0].extensions, (std::vector<std::string>{"cbz", "zip"}));

    // Each message names the innermost key that has the wrong type. A string in place of the
    // extension list is reported as `extensions`, not as `filters` or `options`.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"options": "no"})", "invalid args `options` for command `plugin:dialog|open`: expected an object"},
        {R"({"options": {"multiple": "yes"}})",
         "invalid args `multiple` for command `plugin:dialog|open`: invalid type: string, expected a boolean"},
        {R"({"options": {"filters": {"name": "x"}}})",
         "invalid args `filters` for command `plugin:dialog|open`: expected a sequence"},
        {R"({"options": {"filters": [{"name": "x", "extensions": "cbz"}]}})",
         "invalid args `extensions` for command `plugin:dialog|open`: invalid type: string, expected a sequence"},
    };
    for (const auto& [args, message] : bad) {
        auto r = open_options(Json::parse(args));
        ASSERT_FALSE(r) << args;
        EXPECT_EQ(r.error(), message);
    }
}

TEST(DialogPlugin, FiltersMatchEitherCaseAndAnswersFollowMultiple) {
    // Each letter becomes a set of its two cases, while digits and inner dots stay as they are. A
    // leading dot is dropped first, so ".CB7" gives "*.[cC][bB]7" and not a pattern with two dots.
    EXPECT_EQ(extension_pattern("cbz"), "*.[cC][bB][zZ]");
    EXPECT_EQ(extension_pattern(".CB7"), "*.[cC][bB]7");
    EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
    EXPECT_EQ(extension_pattern("*"), "*");
    EXPECT_EQ(extension_pattern(""), "*");
    // Brackets are special in a glob, so each is put in a set of its own: "[" becomes "[[]" and
    // "]" becomes "[]]", and both then match literally.
    EXPECT_EQ(extension_pattern("a[1]"), "*.[aA][[]1[]]");

    // No chosen path means null in both modes, so a caller that asked for several files must
    // expect null and not an empty array.
    EXPECT_EQ(open_dialog_result({}, false), Json(nullptr));
    EXPECT_EQ(open_dialog_result({}, true), Json(nullptr));
    EXPECT_EQ(open_dialog_result({"/a/b.cbz"}, false), Json("/a/b.cbz"));
    // The shape follows the request and not the number of paths: one file is still an array when
    // multiple was asked for.
    EXPECT_EQ(open_dialog_result({"/a/b.cbz"}, true), Json::array({"/a/b.cbz"}));
    EXPECT_EQ(open_dialog_result({"/a", "/b"}, true), Json::array({"/a", "/b"}));
}

TEST(DialogPlugin, MessageBoxes) {
    // The second argument of read_message_box is the title used when the call brings none, as the
    // first case shows.
    auto read = [](const Json& args) {
        Payload payload = Payload::of_json(args);
        return read_message_box(Args("plugin:dialog|message", payload), "Kavrel");
    };
    auto plain = read({{"message", "Done"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->title, "Kavrel");
    EXPECT_EQ(plain->kind, MessageKind::Info);
    EXPECT_FALSE(plain->cancel);
    auto warning = read({{"message", "Careful"}, {"title", "Import"}, {"kind", "warning"}, {"okLabel", "Go"}});
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->title, "Import");
    EXPECT_EQ(warning->kind, MessageKind::Warning);
    EXPECT_EQ(warning->ok_label, "Go");

    auto missing = read(Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing "
              "required key message");
    // An unknown kind is an error; it does not fall back to Info the way a missing one does.
    auto kind = read({{"message", "x"}, {"kind", "question"}});
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error(), "invalid args `kind` for command `plugin:dialog|message`: unknown variant `question`, "
                            "expected one of `info`, `warning`, `error`");
}

TEST(ShellPlugins, AnswersThatNeedNoWindow) {
    PluginRegistry registry;
    // The plug-in calls made below get their answers with a null second argument.
    register_notification_plugin(registry, nullptr);
    register_app_plugin(registry, app_config());
    register_window_plugin(registry);

    EXPECT_EQ(test::json_of(route(registry, "plugin:notification|is_permission_granted", Json::object())), true);
    EXPECT_EQ(test::json_of(route(registry, "plugin:notification|request_permission", Json::object())), "granted");
    // The title is looked for inside "options", yet the message names only the inner key.
    Outcome untitled = route(registry, "plugin:notification|notify", {{"options", {{"body", "x"}}}});
    ASSERT_FALSE(untitled);
    EXPECT_EQ(untitled.error(), "invalid args `title` for command `plugin:notification|notify`: command "
                                "plugin:notification|notify missing required key title");

    EXPECT_EQ(test::json_of(route(registry, "plugin:app|name", Json::object())), "Kavrel");
    EXPECT_EQ(test::json_of(route(registry, "plugin:app|identifier", Json::object())), "com.kavrel.desktop");
    Json engine = test::json_of(route(registry, "plugin:app|shell_version", Json::object()));
    // Must stop the test here, because get<std::string>() throws on a value of another type.
    ASSERT_TRUE(engine.is_string());
    // regex_match has to cover the whole string, so "2.44" or "2.44.0-rc1" would fail while
    // "2.44.0" passes.
    EXPECT_TRUE(std::regex_match(engine.get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)"))) << engine;

    // Without a window "main" (none exists here) every window command fails the same way, whatever label.
    for (const Json& args : {Json::object(), Json{{"label", "main"}}, Json{{"label", "other"}}}) {
        Outcome o = route(registry, "plugin:window|is_visible", args);
        ASSERT_FALSE(o) << args;
        EXPECT_EQ(o.error(), WINDOW_NOT_FOUND);
    }
    // The label's type is checked before the window is looked up. No window exists here either,
    // and still the argument error is what comes back.
    Outcome label = route(registry, "plugin:window|minimize", {{"label", 1}});
    ASSERT_FALSE(label);
    EXPECT_EQ(label.error(),
              "invalid args `label` for command `plugin:window|minimize`: invalid type: integer, expected a string");
}

}  // namespace
}  // namespace kavrel::shell
