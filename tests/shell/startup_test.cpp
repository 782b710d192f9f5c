/*
 * Exercises start-up without launching the application: the order of the setup hook, the thread
 * that builds the application context, and the commands for close-to-tray and restart. The hook
 * tests pass in steps that only write their names into a Recorder, so order and early exit can be
 * read from one list. The context test builds the real context, and the command test goes through
 * a real dispatcher with a counter in place of the restart.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "support/dispatch.h"
#include "lib/runtime.h"
#include "shell/app_context.h"
#include "shell/setup_hook.h"
#include "shell/shell_commands.h"

namespace kavrel::shell {
namespace {

// The steps made here capture `this`, so a Recorder has to stay in place and outlive the
// SetupSteps it hands out.
struct Recorder {
    std::vector<std::string> steps;
    AppDirs seen_dirs;
    std::vector<std::string> queued;
    // A default Status counts as success. It is read when the tray step runs, so a test may set it
    // at any time before the hook is started.
    Status tray_result;

    SetupSteps make() {
        SetupSteps s;
        s.module_setup = [this](const AppDirs& d) {
            seen_dirs = d;
            steps.push_back("modules");
        };
        s.enable_webrtc = [this] { steps.push_back("webrtc"); };
        s.build_tray = [this] {
            steps.push_back("tray");
            return tray_result;
        };
        s.queue_files = [this](std::vector<std::string> f) {
            queued = std::move(f);
            steps.push_back("queue");
        };
        s.autostart_managed_server = [this] { steps.push_back("autostart"); };
        s.register_deep_links = [this] { steps.push_back("deep-links"); };
        return s;
    }
};

TEST(SetupHook, RunsItsStepsInTheFixedOrder) {
    Recorder r;
    AppDirs dirs{std::nullopt, "/d/local", "/d/data", std::nullopt};  // no cache folder: start-up still goes on
    // The first entry is the program itself and is not queued. The others are passed on in order,
    // file paths and links alike.
    std::vector<std::string> argv = {"/usr/bin/kavrel", "a.cbz", "kavrel://x"};
    ASSERT_TRUE(run_setup_hook(r.make(), dirs, argv));
    EXPECT_EQ(r.steps, (std::vector<std::string>{"modules", "webrtc", "tray", "queue", "autostart", "deep-links"}));
    // The missing cache folder reaches the module step still missing, with no substitute filled
    // in.
    EXPECT_FALSE(r.seen_dirs.cache);
    EXPECT_EQ(r.seen_dirs.data, std::filesystem::path("/d/data"));
    EXPECT_EQ(r.queued, (std::vector<std::string>{"a.cbz", "kavrel://x"}));

    Recorder bare;
    std::vector<std::string> only_program = {"/usr/bin/kavrel"};
    ASSERT_TRUE(run_setup_hook(bare.make(), dirs, only_program));
    EXPECT_TRUE(bare.queued.empty());
}

TEST(SetupHook, ATrayErrorEndsTheHookBeforeAnythingAfterIt) {
    Recorder r;
    r.tray_result = fail("no menu");
    std::vector<std::string> argv = {"/usr/bin/kavrel", "a.cbz"};
    auto result = run_setup_hook(r.make(), AppDirs{}, argv);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no menu");
    // "tray" is in the list because the step records itself before it returns its error; queue,
    // autostart and deep-links never ran.
    EXPECT_EQ(r.steps, (std::vector<std::string>{"modules", "webrtc", "tray"}));
}

TEST(ConfigurationThread, BuildsOnAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    pthread_t caller = pthread_self();
    // The lambda runs on the new thread and writes to this function's locals by reference. They
    // can be read afterwards because the call returns only once the lambda has delivered its
    // result.
    const ApplicationContext& ctx = build_on_configuration_thread([&]() -> const ApplicationContext& {
        pthread_attr_t attr;
        // Reads the attributes of the running thread, so the size is the one really in effect. The
        // call may allocate inside attr, hence the destroy below.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
        return application_context();
    });
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, 8u * 1024 * 1024);
    // Compares addresses: the caller gets the one shared context and not a copy of it.
    EXPECT_EQ(&ctx, &application_context());
    EXPECT_EQ(ctx.config.identifier, "com.kavrel.desktop");
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    EXPECT_EQ(ctx.config.windows[0].label, "main");
    EXPECT_EQ(deep_link_schemes(ctx.config), std::vector<std::string>{"kavrel"});
}

TEST(ConfigurationThreadDeathTest, AFailureEndsTheProcessWithStatus101) {
    // This style starts the test binary afresh for the child instead of only forking, which
    // matters where threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exception is thrown on the configuration thread and does not reach this caller. The
    // process exits with 101, and the text must appear on its stderr.
    EXPECT_EXIT(build_on_configuration_thread([]() -> const ApplicationContext& { throw std::runtime_error("bad icon"); }),
                testing::ExitedWithCode(101), "configuration failed during creation");
}

TEST(ShellCommands, CloseToTrayAndRestart) {
    CommandTable table;
    CloseToTray close_to_tray;
    int restarts = 0;
    // The flag is shared with the commands by reference, so the test can watch their effect on its
    // own object.
    register_shell_commands(table, close_to_tray, [&] { ++restarts; });
    Dispatcher d(table, Runtime::instance());
    EXPECT_TRUE(close_to_tray.enabled.load());

    EXPECT_TRUE(test::call_json(d, "set_close_to_tray", {{"enabled", false}}));
    EXPECT_FALSE(close_to_tray.enabled.load());
    EXPECT_TRUE(test::call_json(d, "set_close_to_tray", {{"enabled", true}}));
    EXPECT_TRUE(close_to_tray.enabled.load());

    auto missing = test::call_json(d, "set_close_to_tray", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key "
              "enabled");
    auto wrong = test::call_json(d, "set_close_to_tray", {{"enabled", "no"}});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("invalid args `enabled` for command `set_close_to_tray`: ")) << wrong.error();
    // Neither rejected call has touched the flag.
    EXPECT_TRUE(close_to_tray.enabled.load());

    auto restarted = test::call_json(d, "restart_app", Json::object());
    // Has to come before the next check: json_of also gives null for a failed answer.
    ASSERT_TRUE(restarted);
    EXPECT_EQ(test::json_of(restarted), Json(nullptr));
    EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace kavrel::shell
