/*
 * Checks the process and machine figures in two ways. Hand-made process tables go through
 * compute_sys_stats, process_kind and full_process_name, where each sum, limit and label can be
 * worked out exactly. The live sys_stats call then runs against a real shell and its sleeping
 * child, where memory and processor use vary, so those checks are mostly relations such as order,
 * ranges and matching totals. The last test takes the same figures through the command dispatcher.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <latch>
#include <thread>

#include "support/dispatch.h"
#include "sysinfo/proc_table.h"

// POSIX leaves the declaration of environ to the program; posix_spawnp below needs it to pass the
// environment on.
extern char** environ;

namespace kavrel::sysinfo {
namespace {

// The defaults fill whatever a table row doesn't test. `cpu` is in percent of one processor,
// before division by the processor count.
ProcEntry entry(std::uint32_t pid, std::optional<std::uint32_t> parent, std::uint64_t memory, double cpu = 0,
                std::string name = "proc", std::string exe = "/usr/bin/proc") {
    return ProcEntry{pid, parent, std::move(name), std::move(exe), memory, cpu};
}

// The kernel cuts a process name to 15 characters, so a name of that length may be incomplete. The
// file name of the first argument replaces it only when it continues the cut name:
// "WebKitWebProces" becomes "WebKitWebProcess", but "sshd: ann@pts/0" doesn't begin with
// "sshd-session-ab" and is ignored.
TEST(SysStats, FullProcessNameFromTheCommandLine) {
    using namespace std::string_view_literals;
    // Command lines separate arguments with NUL bytes, so the literals need the `sv` suffix to
    // keep their full length. In "\0007" the octal escape takes three digits, which leaves a NUL
    // followed by the argument "7".
    struct Case {
        std::string_view comm, cmdline, name;
    };
    const Case cases[] = {
        {"kavrel", "/usr/bin/kavrel\0--flag\0"sv, "kavrel"},  // short: the kernel's name is whole
        {"WebKitWebProces", "/usr/lib/webkit2gtk-4.1/WebKitWebProcess\0007\0"sv, "WebKitWebProcess"},
        {"WebKitNetworkPr", "WebKitNetworkProcess"sv, "WebKitNetworkProcess"},
        {"kworker/u16:3-e", ""sv, "kworker/u16:3-e"},  // a kernel thread has no command line
        {"sshd-session-ab", "sshd: ann@pts/0\0"sv, "sshd-session-ab"},  // rewritten arguments
    };
    for (const auto& c : cases) EXPECT_EQ(full_process_name(c.comm, c.cmdline), c.name) << c.comm;
}

TEST(SysStats, TreeSumsAndListing) {
    // The grandchild comes before its parent in the table, so growing the tree takes two passes.
    const std::vector<ProcEntry> table = {
        entry(1, std::nullopt, 9000),
        entry(300, 200, 700, 10),  // grandchild
        entry(100, 1, 0, 5),       // the program, without resident memory
        entry(200, 100, 0, 30),    // child without resident memory: counted, not listed
        entry(201, 100, 500, 20),
        entry(400, 1, 800),        // outside the tree
        entry(401, 400, 800),
        entry(500, std::nullopt, 50),
    };
    // Total memory, available memory, machine load and processor count. Used memory is the
    // difference, 16000 - 6000 = 10000.
    const MachineFigures machine{16000, 6000, 12.5, 4};
    auto s = compute_sys_stats(table, machine, 100);
    // The tree under 100 holds 100, 200, 201 and 300. Memory is 700 + 0 + 0 + 500 = 1200 and the
    // raw load 10 + 5 + 30 + 20 = 65, shared over four processors.
    EXPECT_EQ(s.app_processes, 4u);
    EXPECT_EQ(s.app_memory, 1200u);
    EXPECT_FLOAT_EQ(s.app_cpu, 65.0f / 4);
    EXPECT_EQ(s.sys_memory_total, 16000u);
    EXPECT_EQ(s.sys_memory_used, 10000u);
    EXPECT_FLOAT_EQ(s.sys_cpu, 12.5f);
    EXPECT_EQ(s.cpu_count, 4u);
    // The list runs from most to least memory and leaves out processes without any, except the
    // program itself, which stays in last place with 0.
    ASSERT_EQ(s.processes.size(), 3u);
    EXPECT_EQ(s.processes[0].pid, 300u);
    EXPECT_EQ(s.processes[1].pid, 201u);
    EXPECT_EQ(s.processes[2].pid, 100u);
    EXPECT_EQ(s.processes[2].kind, "app");
    EXPECT_FLOAT_EQ(s.processes[0].cpu, 2.5f);
    for (const auto& p : s.processes) EXPECT_TRUE(p.counted);

    // The conversion to JSON must keep these key names, as readers of the command's answer look
    // fields up by name.
    const Json j = s;
    for (const char* key : {"app_memory", "app_cpu", "app_processes", "sys_memory_used", "sys_memory_total", "sys_cpu",
                            "cpu_count", "processes"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["processes"][0].size(), 6u);
}

// A raw load is divided by the processor count and then held within 0 to 100: 400 / 8 = 50, while
// 2000 / 8 = 250 becomes 100 and -5 / 2 becomes 0.
TEST(SysStats, ProcessorShares) {
    struct Case {
        unsigned cpus;
        double raw;
        float want;
    };
    const Case cases[] = {
        {8, 400, 50},   // four cores fully used out of eight
        {8, 2000, 100}, // never above 100
        {0, 40, 40},    // a source without CPUs divides by one
        {2, -5, 0},
    };
    for (const auto& c : cases) {
        // The machine figures are out of range on purpose: 2 available out of 1 total, and a load
        // of 250. An unsigned 1 - 2 would wrap to a huge number, so used memory has to stop at 0.
        auto s = compute_sys_stats({entry(7, std::nullopt, 10, c.raw)}, MachineFigures{1, 2, 250, c.cpus}, 7);
        ASSERT_EQ(s.processes.size(), 1u);
        EXPECT_FLOAT_EQ(s.processes[0].cpu, c.want) << c.cpus << " " << c.raw;
        EXPECT_FLOAT_EQ(s.app_cpu, c.want);
        EXPECT_EQ(s.cpu_count, std::max(c.cpus, 1u));
        EXPECT_FLOAT_EQ(s.sys_cpu, 100);
        EXPECT_EQ(s.sys_memory_used, 0u);  // available above total never wraps around
    }
}

// The order of the rules matters. The root pid is "app" whatever it runs, then the executable path
// decides, as in row 3 where it outranks a WebKit name, and the name comes last. Names match in
// any letter case and anywhere in the text, as rows 5 and 6 show.
TEST(SysStats, Kinds) {
    struct Case {
        std::uint32_t pid;
        const char* name;
        const char* exe;
        const char* kind;
    };
    const Case cases[] = {
        {1, "SuwayomiLike", "/opt/x/bin/java", "app"},
        {2, "java", "/home/u/.local/share/Suwayomi-Server/jre/bin/java", "suwayomi"},
        {3, "com.apple.WebKit.WebContent", "/usr/lib/suwayomi-free", "suwayomi"},
        {4, "com.apple.WebKit.WebContent", "", "webview"},
        {5, "WEBKIT.GPU", "", "webview-gpu"},
        {6, "x webkit.Networking y", "", "webview-network"},
        {7, "WebKitWebProces", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "other"},
    };
    for (const auto& c : cases) EXPECT_EQ(process_kind(entry(c.pid, 1, 1, 0, c.name, c.exe), 1), c.kind) << c.pid;
}

// Starts `sh -c "sleep 60 & wait"` in a process group of its own: a child and a grandchild.
struct ProcessPair {
    // Both stay at -1 until known. The test asserts on `grandchild`, and the destructor does
    // nothing while `child` is negative.
    pid_t child = -1;
    pid_t grandchild = -1;

    ProcessPair() {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Group 0 makes the child's own pid the group id. The sleep inherits the group, so one
        // signal reaches both processes without touching the test.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const char* argv[] = {"sh", "-c", "sleep 60 & wait", nullptr};
        EXPECT_EQ(posix_spawnp(&child, "sh", nullptr, &attr, const_cast<char* const*>(argv), environ), 0);
        posix_spawnattr_destroy(&attr);
        // The spawn returns before the shell has started its sleep, so the kernel's list of
        // children is polled until a pid appears. After 20 s `grandchild` is left at -1.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (grandchild < 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream f("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/children");
            pid_t p = -1;
            if (f >> p) grandchild = p;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ProcessPair() {
        // The guard matters because the pid is negated: -1 would turn into a signal to pid 1, and
        // waitpid(-1) would wait for whichever child ended first.
        if (child > 0) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
};

TEST(SysStats, RealTreeCountsProcessesNotThreads) {
    // Extra threads of this process must neither count as processes nor add its memory again.
    std::latch done(1);
    // The threads block on the latch, so they still exist during both sys_stats calls.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&done] { done.wait(); });

    ProcessPair pair;
    ASSERT_GT(pair.grandchild, 0);
    auto first = sys_stats();
    ASSERT_TRUE(first.has_value());
    auto s = sys_stats();  // the second refresh has processor figures over an interval
    ASSERT_TRUE(s.has_value()) << s.error();
    done.count_down();

    // This test, the shell and the sleep.
    EXPECT_EQ(s->app_processes, 3u);
    std::uint64_t listed = 0;
    bool saw_child = false, saw_grandchild = false;
    for (const auto& p : s->processes) {
        listed += p.memory;
        saw_child |= p.pid == std::uint32_t(pair.child);
        saw_grandchild |= p.pid == std::uint32_t(pair.grandchild);
        EXPECT_GE(p.cpu, 0);
        EXPECT_LE(p.cpu, 100);
    }
    EXPECT_TRUE(saw_child);
    EXPECT_TRUE(saw_grandchild);
    // A process is left out of the list only when it has no memory, so the listed figures still
    // add up to the total.
    EXPECT_EQ(s->app_memory, listed);
    ASSERT_FALSE(s->processes.empty());
    for (std::size_t i = 1; i < s->processes.size(); ++i)
        EXPECT_GE(s->processes[i - 1].memory, s->processes[i].memory);
    auto self = std::find_if(s->processes.begin(), s->processes.end(),
                             [](const ProcStat& p) { return p.pid == std::uint32_t(::getpid()); });
    ASSERT_NE(self, s->processes.end());
    EXPECT_EQ(self->kind, "app");
    EXPECT_GT(s->sys_memory_total, 0u);
    EXPECT_LE(s->sys_memory_used, s->sys_memory_total);
    EXPECT_GE(s->cpu_count, 1u);
}

// Only a lower limit is checked, since the number of processes under the test isn't fixed here.
TEST(SysStats, Command) {
    CommandTable table;
    register_sysinfo_commands(table);
    Dispatcher d(table, Runtime::instance());
    auto o = test::call(d, "sys_stats");
    ASSERT_TRUE(o.has_value()) << o.error();
    auto j = test::json_of(o);
    EXPECT_GE(j["app_processes"].get<unsigned>(), 1u);
    EXPECT_TRUE(j["processes"].is_array());
}

}  // namespace
}  // namespace kavrel::sysinfo
