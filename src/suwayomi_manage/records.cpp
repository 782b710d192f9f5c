/*
 * Keeps two records of server processes, one started child and a list of adopted ones, and stops
 * what they hold. kill_managed empties both records, ends each process and returns what it took.
 * That list is then what kill_on_managed_port needs: port_kill_targets lets a listener through
 * only if it matches an entry there, so the stop has to run first. Signals to adopted processes
 * depend on an executable check, because their ids may have been reused.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "suwayomi_manage/suwayomi_manage.h"

extern char** environ;

namespace kavrel::suwayomi_manage {

namespace fs = std::filesystem;

namespace {

struct ChildRecord {
    std::mutex lock;
    // Empty when no child is recorded. kill_managed swaps it out under the lock, so two stops
    // cannot both act on the same id.
    std::optional<pid_t> pid;  // a server process this program started
};

struct AdoptedRecord {
    std::mutex lock;
    std::vector<TakenProcess> entries;  // left over from an earlier run and taken over
};

// Two records with their own locks, never held together.
ChildRecord& managed_child() {
    static ChildRecord record;
    return record;
}

AdoptedRecord& adopted() {
    static AdoptedRecord record;
    return record;
}

// Runs a system command found on PATH, without a shell, with no input; stdout goes to `out`
// when given, everything else is dropped. nullopt when it cannot be run.
std::optional<int> run_command(const std::vector<std::string>& argv, std::string* out) {
    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC closes both pipe ends in the child at exec; only the copy that dup2 puts on
    // descriptor 1 stays open there.
    if (out && pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The result is an error number, not -1 with errno; `args` points into `argv`, which outlives
    // the call.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the read loop, or read would never report end of
    // file.
    if (out) close(pipe_fds[1]);
    if (rc != 0) {
        if (out) close(pipe_fds[0]);
        return std::nullopt;
    }
    if (out) {
        char buf[4096];
        ssize_t n;
        // Drains the pipe before waiting, so a child with more output than the pipe holds cannot
        // block forever. An interrupted read is repeated.
        while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) out->append(buf, std::size_t(n));
        close(pipe_fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // This is the raw wait status, not the exit code: a command that exits with 1 gives 256 on
    // Linux.
    return status;
}

// True for a zombie too, unlike alive_as, since a zombie keeps its /proc entry but has no readable
// executable link.
bool in_process_table(std::uint32_t pid) {
    std::error_code ec;
    return fs::exists(fmt::format("/proc/{}", pid), ec);
}

// Alive means: still there and still running the executable that was recorded, so a reused
// process id never receives a signal meant for our server.
bool alive_as(const TakenProcess& p) {
    auto exe = process_exe(p.pid);
    return exe && *exe == p.exe;
}

// Sends SIGTERM, polls for up to 30 x 100 ms, then sends SIGKILL. It polls the executable because
// waitpid works only on this process's own children. If SIGTERM could not be sent, the wait is
// skipped.
void stop_adopted(const TakenProcess& p) {
    if (!alive_as(p)) return;
    bool term_sent = kill(pid_t(p.pid), SIGTERM) == 0;
    if (term_sent && in_process_table(p.pid)) {
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!alive_as(p)) return;
        }
    }
    // The identity is checked again, as the id may have passed to another program during the wait.
    if (alive_as(p)) kill(pid_t(p.pid), SIGKILL);
}

// No executable check is needed here: the id of a child stays reserved until waitpid reaps it.
// Once the loop has reaped it, `exited` keeps SIGKILL from going to an id that is free again.
void stop_child(pid_t pid) {
    run_command({"kill", std::to_string(pid)}, nullptr);
    bool exited = false;
    for (int i = 0; i < 30; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited) {
        kill(pid, SIGKILL);
        // SIGKILL leaves a zombie until it is reaped, so this wait blocks until the child is
        // collected.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<fs::path> process_exe(std::uint32_t pid) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

std::vector<TakenProcess> kill_managed() {
    std::vector<TakenProcess> taken;
    {
        // This lock covers only the move, so the slow stops below do not hold up users of the
        // adopted record.
        std::lock_guard lock(adopted().lock);
        taken = std::move(adopted().entries);
        adopted().entries.clear();
    }
    for (const auto& p : taken) stop_adopted(p);

    // Held until the function returns, so has_recorded_process waits while the child is being
    // stopped.
    std::lock_guard lock(managed_child().lock);
    std::optional<pid_t> child = std::exchange(managed_child().pid, std::nullopt);
    if (child) {
        // Read before the stop, because the link is gone afterwards. An unreadable one becomes an
        // empty path, which port_kill_targets refuses to match.
        auto exe = process_exe(std::uint32_t(*child));
        taken.push_back({std::uint32_t(*child), exe.value_or(fs::path())});
        stop_child(*child);
    }
    return taken;
}

// With `own_pid` 100, a live taken process 200 and the output "100 200 -1", only 200 is returned:
// 100 is this program and "-1" is not all digits.
std::vector<std::uint32_t> port_kill_targets(std::string_view lsof_output, std::uint32_t own_pid,
                                             const std::vector<TakenProcess>& taken) {
    std::vector<std::uint32_t> out;
    std::size_t i = 0;
    while (i < lsof_output.size()) {
        while (i < lsof_output.size() && std::isspace(static_cast<unsigned char>(lsof_output[i]))) ++i;
        std::size_t start = i;
        while (i < lsof_output.size() && !std::isspace(static_cast<unsigned char>(lsof_output[i]))) ++i;
        std::string_view piece = lsof_output.substr(start, i - start);
        // Only a plain process id: "-1" or "0" would reach whole groups of processes.
        if (!all_digits(piece) || piece.size() > 10) continue;
        // Ten digits are at most 9999999999, which fits in 64 bits, so stoull cannot throw; the
        // range check then narrows it to 32 bits.
        std::uint64_t pid = std::stoull(std::string(piece));
        if (pid == 0 || pid > UINT32_MAX || pid == own_pid) continue;
        for (const auto& t : taken)
            if (t.pid == pid && !t.exe.empty() && alive_as(t)) {
                out.push_back(std::uint32_t(pid));
                break;
            }
    }
    return out;
}

void kill_on_managed_port(const std::vector<TakenProcess>& taken) {
    std::string out;
    // Listeners only: a process merely connected to the port (the web view's) is not the server.
    if (!run_command({"lsof", "-nP", "-ti", fmt::format("tcp:{}", MANAGED_PORT), "-sTCP:LISTEN"}, &out)) return;
    for (std::uint32_t pid : port_kill_targets(out, std::uint32_t(getpid()), taken))
        run_command({"kill", "-9", std::to_string(pid)}, nullptr);
}

void autostart_if_installed(const AppDirs&) {
    // This platform never starts or adopts a managed server.
}

bool has_recorded_process() {
    {
        std::lock_guard lock(managed_child().lock);
        if (managed_child().pid) return true;
    }
    std::lock_guard lock(adopted().lock);
    return !adopted().entries.empty();
}

void record_child_for_test(pid_t pid) {
    std::lock_guard lock(managed_child().lock);
    managed_child().pid = pid;
}

void record_adopted_for_test(std::uint32_t pid, fs::path exe) {
    std::lock_guard lock(adopted().lock);
    // An id already in the list keeps its first executable; the new one is ignored.
    for (const auto& e : adopted().entries)
        if (e.pid == pid) return;
    adopted().entries.push_back({pid, std::move(exe)});
}

}  // namespace kavrel::suwayomi_manage
