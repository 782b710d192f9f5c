/*
 * Holds the one translator folder path of the process and derives from it the leg folders, their
 * installed state and the disk space used. The path sits in a mutex-guarded slot that init fills
 * and translator_dir copies out. leg_path, leg_installed and dir_size take the folder as an
 * argument and so need no lock.
 */
#include "offline_mt/folder.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <mutex>

namespace kavrel::offline_mt {

namespace {
struct Dir {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
};
Dir& dir_slot() {
    static Dir d;
    return d;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

void init(std::filesystem::path local_data) {
    auto& d = dir_slot();
    std::lock_guard lock(d.mutex);
    if (!d.path) d.path = std::move(local_data) / "offline-mt";
}

std::optional<std::filesystem::path> translator_dir() {
    auto& d = dir_slot();
    std::lock_guard lock(d.mutex);
    return d.path;
}

// "pt-BR" passes; "", "-en", "en-" and "en--fr" fail, because a dash needs a run before it and the
// text must end inside one.
bool valid_code(std::string_view code) {
    bool run = false;  // inside a run of letters and digits
    for (char c : code) {
        if (alnum(c)) run = true;
        else if (c == '-' && run) run = false;
        else return false;
    }
    return run;
}

std::optional<std::filesystem::path> leg_path(const std::filesystem::path& dir, const Leg& leg, bool temporary) {
    if (!valid_code(leg.first) || !valid_code(leg.second)) return std::nullopt;
    // The leading dot can't occur in a valid code, so the temporary name can't match a finished
    // leg's.
    return dir / (temporary ? fmt::format(".{}-{}.new", leg.first, leg.second)
                            : fmt::format("{}-{}", leg.first, leg.second));
}

bool leg_installed(const std::filesystem::path& dir, const Leg& leg) {
    auto folder = leg_path(dir, leg);
    if (!folder) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(*folder / "VERSION", ec);
}

std::string os_error() { return std::strerror(errno); }

std::uint64_t dir_size(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) return 0;
    std::uint64_t total = 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        struct stat st;
        // lstat sizes a link itself and doesn't descend into its target, so a link loop can't trap
        // the recursion.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) total += dir_size(it->path());
        else total += std::uint64_t(st.st_size);
    }
    return total;
}

}  // namespace kavrel::offline_mt
