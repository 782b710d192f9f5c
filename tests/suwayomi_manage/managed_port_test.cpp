// The managed port's probe, the commands around it and the update check, each inside a private
// network namespace with a fake server program of its own on 127.0.0.1:4567.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "helpers.h"
#include "http/service_addresses.h"
#include "support/dispatch.h"
#include "support/fake_suwayomi.h"
#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::suwayomi_manage {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The commands over a temporary local-data folder, with the release feed pointed at a fake.
struct Commands {
    // The table is declared before the dispatcher because members are initialised in this order
    // and the dispatcher is built from it.
    test::TempDir home;
    CommandTable table;
    Dispatcher dispatcher{table, Runtime::instance()};
    test::FakeSuwayomi feed;
    Commands() {
        // Set before any command runs, so that the managed folder falls inside `home`; managed()
        // spells out the same place for the tests.
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        register_suwayomi_manage_commands(table);
        // Sends release look-ups to the local fake in place of the public GitHub API.
        EXPECT_TRUE(http::set_service_address(http::GITHUB_API, feed.base_url()));
        // The default release is newer than the fake server's v2.1.1867; a test may script another
        // answer for the same path.
        feed.on("/repos/Suwayomi/Suwayomi-Server/releases/latest", test::ScriptedReply::json({{"tag_name", "v2.2.0"}}));
    }
    fs::path managed() const { return home / (std::string(APP_IDENTIFIER) + "/suwayomi-managed"); }
    // The commands are only to find this file, so its content need not be a real jar.
    void install_jar() const { test::write_file(managed() / "server/a/b/c/Suwayomi-Server.jar", "never run"); }
    Outcome call(const std::string& name) { return test::call(dispatcher, name); }
};

TEST(ManagedPort, AboutProbeTable) {
    // Has to stay the first statement: outside the namespace it returns from the test once the
    // inner run is over, so nothing below touches the machine's own port 4567.
    KAVREL_IN_PRIVATE_NETWORK();
    test::TempDir dir;
    auto start = Clock::now();
    EXPECT_FALSE(about_ok());  // refused
    // A refused connection must be reported at once and not sit out the probe's time-out.
    EXPECT_LT(seconds_since(start), 1.0);
    struct Case {
        const char* mode;
        bool ok;
    };
    for (Case c : {Case{"ok", true}, Case{"401", false}, Case{"500", false}}) {
        // Lives for one round only; its destructor frees the port for the next mode.
        test::FakeProcess server(dir, c.mode);
        EXPECT_EQ(about_ok(), c.ok) << c.mode;
        // One connection for each probe, so a refusal by status is not tried again.
        EXPECT_EQ(server.connections(), 1) << c.mode;
    }
    test::FakeProcess hung(dir, "hang");
    start = Clock::now();
    EXPECT_FALSE(about_ok());
    // The fake accepts and then stays silent, so the probe must give up by itself. The bounds
    // place that between 3.8 and 6 seconds.
    EXPECT_GT(seconds_since(start), 3.8);
    EXPECT_LT(seconds_since(start), 6.0);
}

TEST(ManagedPort, StatusIdleStopAndStopLeaveTheUsersServerRunning) {
    KAVREL_IN_PRIVATE_NETWORK();
    Commands cmd;
    // The two flags are independent: `installed` follows the jar in the managed folder, `running`
    // follows the answer on the port, whoever started the server.
    EXPECT_EQ(test::json_of(cmd.call("suwayomi_managed_status")), Json::parse(R"({"installed":false,"running":false})"));
    cmd.install_jar();
    EXPECT_EQ(test::json_of(cmd.call("suwayomi_managed_status")), Json::parse(R"({"installed":true,"running":false})"));

    test::TempDir dir;
    test::FakeProcess users(dir, "ok");  // a server the user runs by other means
    EXPECT_EQ(test::json_of(cmd.call("suwayomi_managed_status")), Json::parse(R"({"installed":true,"running":true})"));
    // Created only now, so that its log covers just the two stop commands below.
    test::PathShim shim;
    // False: the server on the port was not started through these commands, so there is nothing
    // for the idle stop to end.
    EXPECT_EQ(test::json_of(cmd.call("suwayomi_idle_stop")), Json(false));
    auto start = Clock::now();
    auto stopped = cmd.call("suwayomi_managed_stop");
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(test::json_of(stopped), Json(nullptr));
    // A stop takes this long even when it has nothing to end; the next test measures the same
    // lower bound on an empty port.
    EXPECT_GT(seconds_since(start), 0.39);
    // The port answered, so the clean-up looked only at listeners, and killed nothing.
    EXPECT_EQ(shim.calls(), std::vector<std::string>{"lsof -nP -ti tcp:4567 -sTCP:LISTEN"});
    // Checks both that the process survived and that it still serves requests.
    EXPECT_TRUE(users.alive());
    EXPECT_TRUE(about_ok());
}

TEST(ManagedPort, StopWithNothingAnsweringSkipsTheCleanup) {
    KAVREL_IN_PRIVATE_NETWORK();
    Commands cmd;
    test::PathShim shim;
    auto start = Clock::now();
    // Stopping with no server there is a success with a null answer, not an error.
    EXPECT_EQ(test::json_of(cmd.call("suwayomi_managed_stop")), Json(nullptr));
    EXPECT_GT(seconds_since(start), 0.39);
    EXPECT_LT(seconds_since(start), 2.0);
    // With no answer on the port beforehand, not even lsof is run.
    EXPECT_TRUE(shim.calls().empty());
}

TEST(ManagedPort, CleanupKillsOnlyAListenerThisStopTookOut) {
    KAVREL_IN_PRIVATE_NETWORK();
    test::TempDir dir;
    test::FakeProcess server(dir, "ok");
    test::PathShim shim;
    // Recorded with another executable: the real lsof lists it, nothing is signalled.
    kill_on_managed_port({{std::uint32_t(server.pid), "/opt/other/java"}});
    EXPECT_TRUE(server.alive());
    // The single call is the lsof listing; a kill would have made it two.
    EXPECT_EQ(shim.calls().size(), 1u);
    // Now both the pid and the executable match what was recorded, and only that pairing permits
    // the kill.
    kill_on_managed_port({{std::uint32_t(server.pid), test::fake_server_program()}});
    // Reaps the child too, so the destructor will not signal a pid that is no longer its own.
    int status = server.wait_status();
    // The fake has no exit of its own while serving, and the signal number shows that the kill -9
    // ended it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(shim.calls().back(), "kill -9 " + std::to_string(server.pid));
}

TEST(ManagedPort, UpdateCheckTable) {
    KAVREL_IN_PRIVATE_NETWORK();
    test::TempDir dir;
    {
        // No program file: the port is never asked, the latest release still is.
        Commands cmd;
        // A healthy server is listening on purpose: without the jar its version must still be
        // reported as null.
        test::FakeProcess server(dir, "ok");
        EXPECT_EQ(test::json_of(cmd.call("suwayomi_check_update")),
                  Json::parse(R"({"current":null,"latest":"v2.2.0","update_available":false})"));
        EXPECT_EQ(server.connections(), 0);
        EXPECT_EQ(cmd.feed.requests().size(), 1u);
        EXPECT_EQ(cmd.feed.requests()[0].user_agent, "Kavrel-Desktop");
    }
    struct Case {
        const char* mode;  // nullptr: nothing listens
        const char* expect;
    };
    // The version is read from the body whatever the status, so "500" still yields v2.0.0 although
    // about_ok rejects that answer. In "number" the version is the JSON number 2, not a string,
    // and counts as unknown. An unknown current version never offers an update. For "ok", 2.2.0
    // beats 2.1.1867 on the second number.
    const Case cases[] = {
        {nullptr, R"({"current":null,"latest":"v2.2.0","update_available":false})"},
        {"ok", R"({"current":"v2.1.1867","latest":"v2.2.0","update_available":true})"},
        {"500", R"({"current":"v2.0.0","latest":"v2.2.0","update_available":true})"},
        {"number", R"({"current":null,"latest":"v2.2.0","update_available":false})"},
    };
    for (const auto& c : cases) {
        // New for each row, with its own empty folder and feed.
        Commands cmd;
        cmd.install_jar();
        std::optional<test::FakeProcess> server;
        // Built in place: a copied FakeProcess would carry the same pid, and the destructor of the
        // temporary would kill the server.
        if (c.mode) server.emplace(dir, c.mode);
        EXPECT_EQ(test::json_of(cmd.call("suwayomi_check_update")), Json::parse(c.expect)) << (c.mode ? c.mode : "none");
    }
    // A rate-limit refusal has a message and no tag.
    Commands cmd;
    cmd.install_jar();
    test::FakeProcess server(dir, "ok");
    cmd.feed.on("/repos/Suwayomi/Suwayomi-Server/releases/latest",
                test::ScriptedReply::json({{"message", "API rate limit exceeded"}}, 403));
    // The refused look-up does not fail the command: the current version is still reported, and
    // without a latest one there is no update to offer.
    EXPECT_EQ(test::json_of(cmd.call("suwayomi_check_update")),
              Json::parse(R"({"current":"v2.1.1867","latest":null,"update_available":false})"));
}

TEST(ManagedPort, RefusalsTouchNothing) {
    KAVREL_IN_PRIVATE_NETWORK();
    Commands cmd;
    cmd.install_jar();
    test::TempDir dir;
    test::FakeProcess server(dir, "ok");
    // Records from here on, so that any kill or lsof run by the refused commands would show up
    // below.
    test::PathShim shim;
    const std::pair<const char*, const char*> cases[] = {
        {"suwayomi_install_and_start",
         "One-click install isn't available on this platform yet. Install Suwayomi yourself and connect it above."},
        {"suwayomi_update", "Managed Suwayomi isn't available on this platform."},
        {"suwayomi_uninstall", "Managed Suwayomi isn't available on this platform."},
    };
    for (const auto& [name, message] : cases) {
        auto answer = cmd.call(name);
        // The answer must be an error before error() may be read, so a success ends the test here.
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), message);
    }
    // The checks from here cover what a refused command could have disturbed: the running server,
    // its port, the process tools, the installed jar and the release feed. The refusal therefore
    // has to come before any of that work.
    EXPECT_TRUE(server.alive());
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(shim.calls().empty());
    EXPECT_TRUE(fs::exists(cmd.managed() / "server/a/b/c/Suwayomi-Server.jar"));
    EXPECT_TRUE(cmd.feed.requests().empty());
}

}  // namespace
}  // namespace kavrel::suwayomi_manage
