#include "keep_awake/keep_awake.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/dispatch.h"
#include "support/temp_dir.h"

namespace kavrel::keep_awake {
namespace {

using test::TempDir;

// Puts a fake systemd-inhibit first on PATH; each start appends its arguments and its pid.
struct FakeInhibitor : ::testing::Test {
    TempDir dir;
    // Read when the fixture is built, before `SetUp` changes PATH. An unset PATH becomes an empty
    // string, since a `std::string` cannot be built from null.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void SetUp() override {
        const auto bin = dir / "bin";
        std::filesystem::create_directories(bin);
        const auto script = bin / "systemd-inhibit";
        // Arguments go one per line, closed by a `--` line, and the pid comes after them, so a
        // reader that sees the pid also has the full arguments. `exec` lets `sleep` take over the
        // shell's pid, so the logged pid is the process that stays running.
        test::write_file(script, "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + (dir / "args").string() + "\"; done\n"
                                 "printf -- '--\\n' >> \"" + (dir / "args").string() + "\"\n"
                                 "echo $$ >> \"" + (dir / "pids").string() + "\"\n"
                                 "exec sleep 600\n");
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    }
    // Stops a child that the test left running, since the next test expects to begin with none.
    void TearDown() override {
        set(false);
        ::setenv("PATH", old_path.c_str(), 1);
    }

    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        std::istringstream in(test::read_file(dir / "pids"));
        for (pid_t p; in >> p;) out.push_back(p);
        return out;
    }
    // The script writes its pid before it turns into `sleep`; wait for that many starts.
    std::vector<pid_t> wait_pids(std::size_t n) const {
        // Starting the child does not wait for the script to write, hence the polling. After 20
        // seconds the short list is returned as it is, so callers assert the size before indexing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto p = pids();
        while (p.size() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            p = pids();
        }
        return p;
    }
    // Signal 0 delivers nothing and just tests that the pid exists. A zombie still exists, so
    // false means the child was also reaped.
    static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }
    static char proc_state(pid_t pid) {
        const auto stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
        // The name in parentheses may itself hold spaces or `)`, so the last `)` is the one to
        // count from. In `12 (sleep) S 1` it is at index 9 and the state letter at 11.
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    }
};

TEST_F(FakeInhibitor, StartsOnceWithItsCommandLineAndStops) {
    EXPECT_FALSE(set(false));  // nothing runs: nothing changes
    EXPECT_TRUE(set(true));
    EXPECT_TRUE(set(true));
    auto p = wait_pids(1);
    ASSERT_EQ(p.size(), 1u);
    // A second start would have appended another block ending in `--`, so the exact match also
    // shows that the repeated `set(true)` reused the child.
    EXPECT_EQ(test::read_file(dir / "args"),
              "--what=sleep:idle\n--who=Kavrel\n--why=Finishing library work\n--mode=block\nsleep\ninfinity\n--\n");
    EXPECT_TRUE(alive(p[0]));

    EXPECT_FALSE(set(false));
    EXPECT_FALSE(alive(p[0]));  // killed and reaped
    EXPECT_FALSE(set(false));
    EXPECT_EQ(pids().size(), 1u);
}

TEST_F(FakeInhibitor, ReplacesAnInhibitorKilledFromOutside) {
    ASSERT_TRUE(set(true));
    auto p = wait_pids(1);
    ASSERT_EQ(p.size(), 1u);
    ::kill(p[0], SIGKILL);
    // Unreaped, the killed child stays a zombie; wait until it is one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A signal takes effect some time after `kill` returns; calling `set(true)` earlier could
    // still find the old child running.
    while (proc_state(p[0]) != 'Z' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(set(true));
    p = wait_pids(2);
    // Pids are appended in order of start, so `p[1]` is the replacement.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(alive(p[1]));
}

TEST_F(FakeInhibitor, Command) {
    CommandTable table;
    register_keep_awake_commands(table);
    Dispatcher d(table, Runtime::instance());
    EXPECT_EQ(test::json_of(test::call_json(d, "set_keep_awake", {{"on", true}})), Json(true));
    EXPECT_EQ(test::json_of(test::call_json(d, "set_keep_awake", {{"on", false}})), Json(false));
    // A string is not taken as a boolean; the error names the argument and the command.
    auto o = test::call_json(d, "set_keep_awake", {{"on", "yes"}});
    ASSERT_FALSE(o.has_value());
    EXPECT_TRUE(o.error().starts_with("invalid args `on` for command `set_keep_awake`: ")) << o.error();
}

TEST(KeepAwake, MissingInhibitorWarnsOnEveryTry) {
    TempDir empty;
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("KAVREL_LOG", "1", 1);
    ::setenv("PATH", empty.path().c_str(), 1);
    ::testing::internal::CaptureStderr();
    // Results are kept and checked after PATH is restored, so a failed expectation cannot leave
    // the empty PATH behind.
    const bool first = set(true);
    const bool second = set(true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    const std::string line = "WARN keep_awake: keep awake: could not start the sleep inhibitor: No such file or directory\n";
    // Exact equality: one warning for each try and nothing else on stderr.
    EXPECT_EQ(err, line + line);
}

}  // namespace
}  // namespace kavrel::keep_awake
