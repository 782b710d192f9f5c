/*
 * Makes a program the desktop's handler for its schemes in two stages: a desktop entry is written
 * under the applications folder, then the desktop's own tools are run on it. The file comes first
 * because the tools refer to it. If the folder or file cannot be made the work stops there, while
 * a tool that is absent or fails does not stop the next one.
 */
#include "shell/deep_link_registration.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/atomic_write.h"
#include "lib/desktop_entry.h"
#include "lib/log.h"

extern char** environ;

namespace kavrel::shell {

namespace {

// The first match in PATH order wins. Empty entries, which shells read as the current directory,
// are skipped.
std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view dirs = path;
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty()) continue;
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs a tool quietly and waits for it (at most 20 s, then it is killed).
void run_tool(const std::filesystem::path& program, std::vector<std::string> args) {
    // These pointers refer to argv0 and to the strings in `args`, so both must stay unchanged
    // until the spawn; the list must end with a null pointer.
    std::vector<char*> argv;
    std::string argv0 = program.string();
    argv.push_back(argv0.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv0.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and need not set errno.
    if (rc != 0) {
        log_warn("shell", fmt::format("cannot run {}: error {}", argv0, rc));
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    // With WNOHANG, 0 means the child is still running, so the loop polls every 20 ms. The steady
    // clock keeps the limit unaffected by changes to the system time.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be collected, or it would remain as a zombie.
            waitpid(pid, &status, 0);
            log_warn("shell", fmt::format("{} did not finish in time", argv0));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The exit code has meaning only after a normal exit, so WIFEXITED is tested first; death by a
    // signal counts as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) log_warn("shell", fmt::format("{} failed", argv0));
}

}  // namespace

std::string deep_link_desktop_entry(const std::filesystem::path& exe, std::string_view name,
                                    std::span<const std::string> schemes) {
    std::string mime;
    // Each type ends with ";", the list separator of desktop entries: schemes a and b give
    // "x-scheme-handler/a;x-scheme-handler/b;".
    for (const auto& s : schemes) mime += fmt::format("x-scheme-handler/{};", s);
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={} %u\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType={}\n",
        desktop_entry_value(name), desktop_exec_argument(exe.native(), false), mime);
}

void register_deep_link_schemes(const std::filesystem::path& exe, std::string_view name,
                                std::span<const std::string> schemes, const std::filesystem::path& data_home) {
    if (schemes.empty()) return;
    std::filesystem::path apps = data_home / "applications";
    std::error_code ec;
    std::filesystem::create_directories(apps, ec);
    if (ec) {
        log_warn("shell", fmt::format("cannot create {}: {}", apps.string(), ec.message()));
        return;
    }
    std::filesystem::path entry = apps / DEEP_LINK_DESKTOP_FILE;
    // The temporary file sits beside the entry, thus on the same file system, as a rename over it
    // requires.
    std::filesystem::path temp = apps / (std::string(DEEP_LINK_DESKTOP_FILE) + ".tmp");
    if (auto written = write_file_atomic(entry, temp, deep_link_desktop_entry(exe, name, schemes)); !written) {
        log_warn("shell", fmt::format("cannot write {}: {}", entry.string(), written.error()));
        return;
    }
    if (auto tool = find_program("update-desktop-database")) run_tool(*tool, {apps.string()});
    // The tools run one after another, each with its own 20 s limit: with two schemes, the three
    // runs can hold the calling thread for about a minute.
    if (auto tool = find_program("xdg-mime"))
        for (const auto& s : schemes)
            run_tool(*tool, {"default", std::string(DEEP_LINK_DESKTOP_FILE), fmt::format("x-scheme-handler/{}", s)});
}

}  // namespace kavrel::shell
