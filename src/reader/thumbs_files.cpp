/*
 * Lists the plain files of a folder with their sizes and times, and reads one file whole. Failures
 * are not explained: a folder that cannot be opened gives an empty list, a file that cannot be
 * read gives none.
 */
#include "reader/thumbs_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kavrel::thumbs {

namespace fs = std::filesystem;

std::vector<CacheFile> regular_files(const fs::path& dir) {
    std::vector<CacheFile> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // Does not follow links, so a link is skipped instead of being counted with its target's
        // size.
        auto status = it->symlink_status(entry_ec);
        if (entry_ec || !fs::is_regular_file(status)) continue;
        auto size = it->file_size(entry_ec);
        if (entry_ec) continue;
        auto mtime = it->last_write_time(entry_ec);
        // The epoch sorts before later times, so prune deletes such a file early.
        if (entry_ec) mtime = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
        files.push_back({mtime, size, it->path()});
    }
    return files;
}

std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
        std::size_t done = 0;
        bool failed = false;
        for (;;) {
            // A full buffer must grow before reading on, because a read of zero bytes returns 0
            // and would pass for the end. A 10000-byte file grows the buffer to 14096, the next
            // read returns 0, and the buffer is cut back to 10000.
            if (done == bytes.size()) bytes.resize(bytes.size() + 4096);  // it grew since fstat
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            if (n == 0) break;
            done += std::size_t(n);
        }
        if (!failed) {
            bytes.resize(done);
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace kavrel::thumbs
