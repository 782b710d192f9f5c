#pragma once
// Runs a piece of work in a forked child, so that what it costs the process (peak resident size)
// can be measured on its own and a hang is cut short by an alarm instead of hanging the suite.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

namespace kavrel::test {

struct ChildRun {
    bool exited = false;  // false: killed (the alarm, or a crash)
    int code = -1;
    std::uint64_t peak_rss_bytes = 0;
};

// `work` returns the child's exit code. The child gets SIGALRM after `seconds`.
inline ChildRun run_in_child(const std::function<int()>& work, unsigned seconds) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        ::_exit(work());
    }
    ChildRun run;
    if (pid < 0) return run;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    run.peak_rss_bytes = std::uint64_t(usage.ru_maxrss) * 1024;
    return run;
}

// What the child's own work added to the resident size a child starts with.
inline std::uint64_t work_rss(const std::function<int()>& work, int& code) {
    auto idle = run_in_child([] { return 0; }, 60);
    auto run = run_in_child(work, 60);
    EXPECT_TRUE(run.exited) << "the child was killed";
    code = run.code;
    return run.peak_rss_bytes > idle.peak_rss_bytes ? run.peak_rss_bytes - idle.peak_rss_bytes : 0;
}

}  // namespace kavrel::test
