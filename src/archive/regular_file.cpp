/*
 * Opens a path for reading and wraps the descriptor in RegularFile, its sole owner, which closes
 * it. A move or release leaves -1 behind, so a descriptor is closed once and the destructor of an
 * emptied object does nothing.
 */
#include "archive/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace kavrel::archive {

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stat_(other.stat_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        stat_ = other.stat_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() { return std::exchange(fd_, -1); }

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer, possibly forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    struct stat st {};
    // Owns fd from here on, so each failing return below closes it. It copied st while still
    // zeroed, so the result is built anew from the filled one.
    RegularFile file(fd, st);
    if (::fstat(fd, &st) != 0) return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{}: not a regular file", path.string()));
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    return RegularFile(file.release(), st);
}

}  // namespace kavrel::archive
