/*
 * Replaces a file through a single rename, so the destination path holds either the old content or
 * the new. The text form hands its bytes to the span form, which wraps write_all in a callback;
 * that and the unflushed variant meet in write_replacing, where the flush flag alone separates
 * them. The order there matters: mode, content, fsync, close, rename, then sync of the folder. The
 * temporary path must be on the destination's file system, because rename cannot cross to another.
 */
#include "lib/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace kavrel {

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        // A write may take only part of the span: with 10 bytes left and 4 taken, the next turn
        // offers the remaining 6.
        bytes = bytes.subspan(std::size_t(n));
    }
    return {};
}

// The mask drops the file type bits and keeps the permissions, so 0100640 becomes 0640. A missing
// original leaves the descriptor's mode alone.
void keep_file_mode(int fd, const std::filesystem::path& original) {
    struct stat st {};
    if (::stat(original.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A failure leaves the default mode, as for a new file.
    (void)::fchmod(fd, st.st_mode & 07777);
}

namespace {
// A rename is an entry in the folder, so the folder needs its own fsync to survive a crash.
// Failures are ignored, as the new file is already in place.
void sync_parent_dir(const std::filesystem::path& dest) {
    auto dir = dest.parent_path();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

Status write_replacing(const std::filesystem::path& dest, const std::filesystem::path& temp,
                       const std::function<Status(int fd)>& write, bool flush) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(fmt::format("{}: {}", temp.string(), std::strerror(errno)));
    auto discard = [&](std::string message) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(message));
    };
    // Before the writer runs, so a writer that sets a mode of its own (a private key) has the last word.
    keep_file_mode(fd, dest);
    if (auto st = write(fd); !st) return discard(st.error());
    if (flush && ::fsync(fd) != 0) return discard(std::strerror(errno));
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return fail(std::strerror(errno));
    }
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno before the message is built.
        int err = errno;
        ::unlink(temp.c_str());
        return fail(fmt::format("{}: {}", dest.string(), std::strerror(err)));
    }
    if (flush) sync_parent_dir(dest);
    return {};
}
}  // namespace

Status write_file_atomic(const std::filesystem::path& dest, const std::filesystem::path& temp,
                         const std::function<Status(int fd)>& write) {
    return write_replacing(dest, temp, write, true);
}

Status write_file_atomic(const std::filesystem::path& dest, const std::filesystem::path& temp,
                         std::span<const std::uint8_t> bytes) {
    return write_file_atomic(dest, temp, [&](int fd) { return write_all(fd, bytes); });
}

Status write_file_unflushed(const std::filesystem::path& dest, const std::filesystem::path& temp,
                            std::span<const std::uint8_t> bytes) {
    return write_replacing(dest, temp, [&](int fd) { return write_all(fd, bytes); }, false);
}

Status write_file_atomic(const std::filesystem::path& dest, const std::filesystem::path& temp,
                         std::string_view text) {
    return write_file_atomic(
        dest, temp,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kavrel
