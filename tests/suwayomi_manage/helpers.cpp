/*
 * Starts real child processes for tests to probe, signal and reap, and controls the PATH and
 * network that those tests see. The C text below is compiled on first use; each fake is then
 * forked from that program and counts as started once its ready file exists. Parent and child
 * share only files: the ready file, and a log with one line for each accepted connection. The PATH
 * shims record calls in a file in the same way. Since the servers use a fixed port,
 * private_network reruns the current test in a namespace of its own, with an environment variable
 * marking the inner run.
 */
#include "helpers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace kavrel::test {

namespace fs = std::filesystem;

namespace {

// Arguments are the mode, then a delay in milliseconds for "term-after" or the log path for the
// servers, then the ready file. The ready file is written only once the signal is set up or the
// socket listens, so a parent that sees it may signal or connect at once. A connection is logged
// before it is answered, so a client that has its reply can rely on the count. "hang" keeps the
// connection open and never replies. A mode that matches no comparison serves the plain 200
// answer, which is how "ok" works.
const char* FAKE_SOURCE = R"C(
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static volatile sig_atomic_t got_term = 0;
static void on_term(int s) { (void)s; got_term = 1; }

static void touch(const char* path) { FILE* f = fopen(path, "a"); if (f) { fputs("x\n", f); fclose(f); } }

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const char* mode = argv[1];
    const char* ready = argv[3];
    if (!strcmp(mode, "term-after")) {
        signal(SIGTERM, on_term);
        touch(ready);
        while (!got_term) pause();
        usleep(atoi(argv[2]) * 1000);
        char clean[4096];
        snprintf(clean, sizeof clean, "%s.clean", ready);
        touch(clean);
        return 7;
    }
    if (!strcmp(mode, "ignore-term")) {
        signal(SIGTERM, SIG_IGN);
        touch(ready);
        for (;;) pause();
    }
    const char* log = argv[2];
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(4567);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr*)&a, sizeof a) || listen(s, 16)) return 3;
    touch(ready);
    for (;;) {
        int c = accept(s, 0, 0);
        if (c < 0) continue;
        touch(log);
        if (!strcmp(mode, "hang")) continue;
        char buf[8192];
        size_t got = 0;
        while (got < sizeof buf - 1) {
            ssize_t n = read(c, buf + got, sizeof buf - 1 - got);
            if (n <= 0) break;
            got += (size_t)n;
            buf[got] = 0;
            if (strstr(buf, "\r\n\r\n")) break;
        }
        int status = 200;
        const char* body = "{\"version\":\"v2.1.1867\"}";
        if (!strcmp(mode, "401")) { status = 401; body = "{}"; }
        if (!strcmp(mode, "500")) { status = 500; body = "{\"version\":\"v2.0.0\"}"; }
        if (!strcmp(mode, "number")) body = "{\"version\":2}";
        dprintf(c, "HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s",
                status, strlen(body), body);
        close(c);
    }
}
)C";

}  // namespace

const fs::path& fake_server_program() {
    static const fs::path program = [] {
        // Static as well, so that the folder outlives this lambda and the program stays there for
        // later tests.
        static TempDir dir;
        write_file(dir / "fake.c", FAKE_SOURCE);
        fs::path out = dir / "fake-suwayomi-server";
        // gcc gets an absolute path and a PATH of its own, because a live PathShim leaves only the
        // shim folder on the process's PATH and gcc must still find its assembler and linker.
        int rc = run("PATH=/usr/bin:/bin /usr/bin/gcc -O0 -o '" + out.string() + "' '" + (dir / "fake.c").string() + "'");
        if (rc != 0) ADD_FAILURE() << "could not build the fake server";
        return out;
    }();
    return program;
}

FakeProcess::FakeProcess(const TempDir& dir, const std::string& mode, const std::string& arg) {
    static int counter = 0;
    // Several fakes may share one folder. With a repeated name, an old ready file would end the
    // wait below too early and the connection counts would add up.
    std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    log = dir / ("conn-" + tag + ".log");
    ready = dir / ("ready-" + tag);
    // Fetched before the fork, so that a first-time build runs in the parent and the child has
    // only to exec.
    std::string program = fake_server_program().string();
    std::string second = mode == "term-after" ? arg : log.string();
    pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), mode.c_str(), second.c_str(), ready.c_str(), (char*)nullptr);
        // exit would run the static destructors that the child inherited from the test process;
        // _exit skips them.
        _exit(127);
    }
    // A server that cannot bind port 4567 exits before writing its ready file, so a taken port is
    // reported here.
    if (!eventually([&] { return fs::exists(ready); })) ADD_FAILURE() << "fake " << mode << " did not start";
}

FakeProcess::~FakeProcess() {
    // Once reaped, the pid may belong to another process. After a failed fork it is -1, and
    // kill(-1) would signal every process this user may signal.
    if (!reaped && pid > 0) {
        kill(pid, SIGKILL);
        // Waiting for the end also means that port 4567 is released before the next fake tries to
        // bind it.
        waitpid(pid, nullptr, 0);
    }
}

bool FakeProcess::alive() const {
    if (reaped) return false;
    siginfo_t info{};
    // WNOWAIT leaves an exited child unreaped, so wait_status can still collect its status
    // afterwards. With WNOHANG, a child that is still running gives success and a zero si_pid.
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int FakeProcess::connections() const {
    // A log that was never created reads as no lines, hence 0 connections.
    std::ifstream in(log);
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

int FakeProcess::wait_status(int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // `reaped` is still false here, so the destructor will kill the process.
    return -1;
}

PathShim::PathShim(bool with_lsof) {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    fs::path log = dir_ / "calls.log";
    for (const char* tool : {"kill", "lsof"}) {
        // PATH will hold only the shim folder, so leaving this shim out makes lsof impossible to
        // find by name.
        if (std::string(tool) == "lsof" && !with_lsof) continue;
        fs::path shim = dir_ / "bin" / tool;
        // The call is logged before exec replaces the shell with the real tool, so the caller gets
        // that tool's own output and exit status.
        write_file(shim, "#!/bin/sh\necho \"" + std::string(tool) + " $*\" >> '" + log.string() + "'\nexec /usr/bin/" +
                             tool + " \"$@\"\n");
        fs::permissions(shim, fs::perms::owner_all);
    }
    fs::create_directories(dir_ / "bin");
    setenv("PATH", (dir_ / "bin").c_str(), 1);
}

PathShim::~PathShim() { setenv("PATH", old_path_.c_str(), 1); }

std::vector<std::string> PathShim::calls() const {
    std::vector<std::string> out;
    // No log file means no calls, and the result is then empty.
    std::ifstream in(dir_ / "calls.log");
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

PrivateNet private_network() {
    // Only the inner run started below has this variable set by us; without the check it would
    // start yet another run.
    if (std::getenv("KAVREL_PRIVATE_NET")) return PrivateNet::Inside;
    if (run("unshare -rn true >/dev/null 2>&1") != 0) return PrivateNet::Refused;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    // Resolved here because inside the shell the same link would name the shell.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string out;
    // A new network namespace starts with its loopback interface down, so it is brought up before
    // the test binary runs. The time limit turns a hanging inner test into a non-zero exit.
    int rc = run("KAVREL_PRIVATE_NET=1 timeout 90 unshare -rn sh -c 'ip link set lo up && exec \"$0\" --gtest_filter=\"$1\"' '" +
                     self + "' '" + filter + "' 2>&1",
                 &out);
    EXPECT_EQ(rc, 0) << out;
    // The exit code is also 0 when the inner test was skipped, so the output must say that one
    // test passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return PrivateNet::RanThere;
}

}  // namespace kavrel::test
