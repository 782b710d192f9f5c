/*
 * Holds at most one sleep-inhibiting child process and switches it on or off. Each call to set
 * locks the shared state, first forgets a child that has already ended, then kills or starts one
 * as asked, so asking for "on" twice keeps the same child while it runs.
 */
#include "keep_awake/keep_awake.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/log.h"

extern char** environ;

namespace kavrel::keep_awake {

namespace {

struct Inhibitor {
    std::mutex mutex;
    std::optional<pid_t> child;
};

Inhibitor& inhibitor() {
    static Inhibitor state;
    return state;
}

// The inhibitor with all three standard streams on the null device; the error number on failure.
std::expected<pid_t, int> start_inhibitor() {
    // systemd-inhibit holds its block while the command it runs is alive; `sleep infinity` does
    // not end by itself, so the block lasts until the child is killed.
    const char* argv[] = {"systemd-inhibit", "--what=sleep:idle", "--who=Kavrel",   "--why=Finishing library work",
                          "--mode=block",    "sleep",             "infinity",       nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so errno is not consulted.
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return std::unexpected(err);
    return pid;
}

}  // namespace

bool set(bool on) {
    auto& state = inhibitor();
    std::lock_guard lock(state.mutex);
    if (state.child) {
        int status = 0;
        // Ended by itself (or no longer ours to ask about): forget it.
        if (::waitpid(*state.child, &status, WNOHANG) != 0) state.child.reset();
    }
    if (!on) {
        if (auto pid = std::exchange(state.child, std::nullopt)) {
            ::kill(*pid, SIGKILL);
            int status = 0;
            // Waiting reaps the killed child so that it leaves no zombie; a signal can interrupt
            // the wait, hence the retry on EINTR.
            while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        return false;
    }
    if (state.child) return true;
    auto started = start_inhibitor();
    if (!started) {
        log_warn("keep_awake",
                 fmt::format("keep awake: could not start the sleep inhibitor: {}", std::strerror(started.error())));
        return false;
    }
    state.child = *started;
    return true;
}

}  // namespace kavrel::keep_awake
