// Where the thumbnail cache lives, its limit, and the file-level operations on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/digest.h"
#include "lib/log.h"
#include "library/names.h"
#include "reader/thumbs.h"
#include "reader/thumbs_files.h"

namespace kavrel::thumbs {

namespace fs = std::filesystem;

namespace {

// init sets dir once and it never changes afterwards; readers copy it under the mutex.
struct Folder {
    std::mutex mutex;
    std::optional<fs::path> dir;
};
Folder& folder() {
    // Never destroyed, so threads still running at process exit can lock it.
    static Folder* f = new Folder();
    return *f;
}

// A single value read and written without a lock.
constinit std::atomic<std::uint64_t> MAX_BYTES{DEFAULT_LIMIT_BYTES};

// Pruning goes down to three quarters of the limit, which leaves room for new thumbnails until
// init or a limit change prunes again: 2147483648 gives a target of 1610612736. Dividing before
// multiplying keeps the largest 64-bit limit from overflowing. The thread outlives this call, so
// it holds copies.
void start_pruning(const fs::path& dir, std::uint64_t limit) {
    try {
        std::thread([dir, limit] { prune(dir, limit, limit / 4 * 3); }).detach();
    } catch (const std::exception& e) {
        // The next limit change or start-up prunes instead.
        log_warn("thumbs", fmt::format("cannot start the pruning thread: {}", e.what()));
    }
}

}  // namespace

void init(const fs::path& cache_dir) {
    fs::path dir;
    {
        auto& f = folder();
        std::lock_guard lock(f.mutex);
        if (f.dir) return;
        f.dir = cache_dir / "thumbs";
        dir = *f.dir;
    }
    start_pruning(dir, MAX_BYTES.load());
}

std::optional<fs::path> cache_dir() {
    auto& f = folder();
    std::lock_guard lock(f.mutex);
    return f.dir;
}

// Hashing turns a key of any length, slashes included, into one flat file name. temp_name cuts off
// the last four characters, so the ending must stay ".jpg".
std::string cache_file_name(std::string_view key) { return sha256_hex(key) + ".jpg"; }

std::optional<fs::path> cache_path(std::string_view key) {
    auto dir = cache_dir();
    if (!dir) return std::nullopt;
    return *dir / cache_file_name(key);
}

void touch(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    // The access time is left alone. prune orders by modification time, so touching on a hit is
    // what keeps a used thumbnail from being deleted early.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    ::close(fd);
}

std::uint64_t folder_bytes(const fs::path& dir) {
    std::uint64_t total = 0;
    for (const auto& file : regular_files(dir)) total += file.size;
    return total;
}

// Lists the folder anew on each call; no running total is kept.
std::uint64_t used_bytes() {
    auto dir = cache_dir();
    return dir ? folder_bytes(*dir) : 0;
}

std::uint64_t limit_bytes() { return MAX_BYTES.load(); }

void set_limit_bytes(std::uint64_t bytes) {
    std::uint64_t limit = std::max(bytes, MIN_LIMIT_BYTES);
    // Stored before the folder is looked up: if init runs at the same time, either it loads the
    // new limit or the folder is already visible here, so one of the two prunes to it.
    MAX_BYTES.store(limit);
    if (auto dir = cache_dir()) start_pruning(*dir, limit);
}

ThumbCacheStats thumb_cache_stats() {
    std::uint64_t limit = limit_bytes();
    std::uint64_t used = used_bytes();
    // Rounds down to whole units of 1048576 bytes, so 1572864 bytes show as 1.
    return {limit / 1048576, used / 1048576};
}

std::string page_thumb_key(std::string_view series, std::uint64_t chapter, std::uint64_t page,
                           std::string_view version) {
    // The leading word keeps the three kinds of key apart in their shared folder.
    return fmt::format("page|{}|{}|{}|{}", series, chapter, page, version);
}

std::string chapter_thumb_key(std::string_view series, std::uint64_t chapter, std::uint64_t mtime,
                              std::uint64_t count) {
    // Raising CHAPTER_THUMB_VERSION changes every chapter key, so files made under the old one are
    // no longer found.
    return fmt::format("chapter|v{}|{}|{}|{}|{}", CHAPTER_THUMB_VERSION, series, chapter, mtime, count);
}

std::string remote_key(std::uint32_t width, std::string_view series, std::uint64_t chapter, std::uint64_t page,
                       std::uint64_t mtime, std::uint64_t count, std::uint64_t epoch) {
    return fmt::format("remote|{}|{}|{}|{}|{}|{}|{}", width, series, chapter, page, mtime, count, epoch);
}

}  // namespace kavrel::thumbs
