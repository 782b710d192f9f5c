// The stop of recorded server processes and the port clean-up's choice of what it may kill.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "helpers.h"
#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::suwayomi_manage {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps a change of the system time from distorting the limits checked below.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// With nothing recorded there is nothing to wait for, so the 0.5 s limit shows that the stop skips
// its grace period. The empty call list shows that no program was started from PATH either.
TEST(ManagedStop, EmptyRecordsReturnAtOnceAndRunNothing) {
    test::PathShim shim;
    auto start = Clock::now();
    EXPECT_TRUE(kill_managed().empty());
    EXPECT_LT(seconds_since(start), 0.5);
    EXPECT_TRUE(shim.calls().empty());
    EXPECT_FALSE(has_recorded_process());
}

// Three processes are recorded one after another, and each kill_managed call empties the record.
// The last check therefore holds even though the third process was never signalled.
TEST(ManagedStop, AdoptedProcesses) {
    test::TempDir dir;
    // Ends 250 ms after SIGTERM: no SIGKILL follows.
    test::FakeProcess polite(dir, "term-after", "250");
    // An adopted process is recorded with its executable path as well as its pid. The path has to
    // match what the pid runs at the time of the stop, which the third part of this test relies
    // on.
    record_adopted_for_test(std::uint32_t(polite.pid), test::fake_server_program());
    auto start = Clock::now();
    auto taken = kill_managed();
    // The limit lies between the 250 ms exit and the roughly 3 s grace period, so it proves that
    // the stop notices an early exit instead of sleeping the period out.
    EXPECT_LT(seconds_since(start), 2.0);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].pid, std::uint32_t(polite.pid));
    int status = polite.wait_status();
    // A normal exit with the helper's own code 7 shows that it finished by itself; a SIGKILL would
    // have set WIFSIGNALED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;

    // Ignores SIGTERM: SIGKILL after about 3 s.
    test::FakeProcess stubborn(dir, "ignore-term");
    record_adopted_for_test(std::uint32_t(stubborn.pid), test::fake_server_program());
    start = Clock::now();
    kill_managed();
    EXPECT_GT(seconds_since(start), 2.8);
    status = stubborn.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The id now runs another program: it gets nothing.
    test::FakeProcess other(dir, "ignore-term");
    record_adopted_for_test(std::uint32_t(other.pid), "/usr/lib/suwayomi/other-server");
    start = Clock::now();
    kill_managed();
    EXPECT_LT(seconds_since(start), 0.5);
    EXPECT_TRUE(other.alive());
    EXPECT_FALSE(has_recorded_process());
}

TEST(ManagedStop, StartedChildGetsKillThenSigkill) {
    test::TempDir dir;
    test::PathShim shim;
    test::FakeProcess polite(dir, "term-after", "250");
    record_child_for_test(polite.pid);
    EXPECT_TRUE(has_recorded_process());
    auto start = Clock::now();
    auto taken = kill_managed();
    polite.reaped = true;  // kill_managed reaps its child
    EXPECT_LT(seconds_since(start), 2.0);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].exe, test::fake_server_program());
    // One plain `kill <pid>` without a signal option, which means SIGTERM.
    EXPECT_EQ(shim.calls(), std::vector<std::string>{"kill " + std::to_string(polite.pid)});
    EXPECT_TRUE(std::filesystem::exists(polite.ready.string() + ".clean"));  // ended by itself

    test::FakeProcess stubborn(dir, "ignore-term");
    record_child_for_test(stubborn.pid);
    start = Clock::now();
    kill_managed();
    stubborn.reaped = true;
    EXPECT_GT(seconds_since(start), 2.8);
    // Signal 0 only probes the pid. A zombie would still answer with 0, so a failure here means
    // that the child was waited for as well as killed.
    EXPECT_NE(kill(stubborn.pid, 0), 0);  // gone and reaped
    EXPECT_FALSE(has_recorded_process());
}

TEST(ManagedPortCleanup, TargetsTable) {
    test::TempDir dir;
    test::FakeProcess ours(dir, "ignore-term");
    test::FakeProcess users(dir, "ignore-term");
    const auto me = std::uint32_t(getpid());
    const std::string p = std::to_string(ours.pid), u = std::to_string(users.pid);
    // The second entry names a path its process does not run. The test's own entry has its true
    // path, so only the check against `me` can keep it out of the targets.
    std::vector<TakenProcess> taken{{std::uint32_t(ours.pid), test::fake_server_program()},
                                    {std::uint32_t(users.pid), "/opt/other/java"},
                                    {me, *process_exe(me)}};
    struct Case {
        std::string lsof;
        std::vector<std::uint32_t> expect;
    };
    // Each row is raw lsof output and the pids that may be signalled. In the last row the 14-digit
    // number doesn't fit a 32-bit pid and is dropped, while the pid after it counts despite the
    // blanks and the carriage return around it.
    const Case cases[] = {
        {p + "\n", {std::uint32_t(ours.pid)}},
        {"", {}},
        {"-1\n0\n" + p + "x\n+" + p + "\n", {}},          // only plain decimal ids
        {u + "\n", {}},                                   // recorded, but another executable now
        {std::to_string(me) + "\n", {}},                  // never ourselves
        {"99999999999999\n \t" + p + "\r\n", {std::uint32_t(ours.pid)}},
    };
    for (const auto& c : cases) EXPECT_EQ(port_kill_targets(c.lsof, me, taken), c.expect) << c.lsof;
    EXPECT_TRUE(port_kill_targets(p, me, {}).empty());  // nothing taken: nothing signalled
}

// The process would qualify as a target by pid and path, so the missing lsof is what spares it. It
// ignores SIGTERM, so being alive only rules out a SIGKILL; the empty call list covers the rest.
TEST(ManagedPortCleanup, NoLsofRunsNothing) {
    test::TempDir dir;
    test::FakeProcess ours(dir, "ignore-term");
    test::PathShim shim(/*with_lsof=*/false);
    kill_on_managed_port({{std::uint32_t(ours.pid), test::fake_server_program()}});
    EXPECT_TRUE(shim.calls().empty());
    EXPECT_TRUE(ours.alive());
}

}  // namespace
}  // namespace kavrel::suwayomi_manage
