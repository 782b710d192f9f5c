#include "shell/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace kavrel::shell {

namespace {

// The process's children, as the kernel lists them per thread.
std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return pids;
    while (dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + t->d_name + "/children");
        pid_t pid;
        while (in >> pid) pids.push_back(pid);
    }
    closedir(tasks);
    return pids;
}

// Other threads (GLib's file monitor and bus workers, the web engine's connection threads) are still
// running and would fail on a descriptor closed under them, so the descriptors are only marked to
// close at the exec itself.
void close_on_exec_above_stderr() {
    if (syscall(SYS_close_range, 3u, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return;
    int own = dirfd(fds);
    while (dirent* e = readdir(fds)) {
        int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == own) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(fds);
}

}  // namespace

void exec_self(const std::vector<std::string>& argv) {
    close_on_exec_above_stderr();
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    std::fprintf(stderr, "kavrel: cannot restart: %s\n", std::strerror(errno));
}

void reap_inherited_children() {
    std::vector<pid_t> pids = children();
    if (pids.empty()) return;
    std::thread([pids = std::move(pids)] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (pid_t pid : pids) {
            // Only these processes are waited for, never a child this program starts itself.
            while (waitpid(pid, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }).detach();
}

}  // namespace kavrel::shell
