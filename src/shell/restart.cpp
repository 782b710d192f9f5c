#include "shell/restart.h"

#include <dirent.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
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

// The web engine's helper processes end when their connections close; closing every descriptor and
// reaping them keeps the next program from inheriting them as zombies it knows nothing of.
void end_children() {
    std::vector<pid_t> pids = children();
    syscall(SYS_close_range, 3u, UINT_MAX, 0u);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (pid_t pid : pids) {
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

void exec_self(const std::vector<std::string>& argv) {
    end_children();
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    std::fprintf(stderr, "kavrel: cannot restart: %s\n", std::strerror(errno));
}

}  // namespace kavrel::shell
