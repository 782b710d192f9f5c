#pragma once
// Opening a file of the library (an archive or an image) for reading, only when it is a regular
// file, links followed. The check is made on the opened descriptor, so the file cannot be swapped
// for a named pipe or a device between the check and the open; the open itself never waits on
// one (O_NONBLOCK, cleared after the check). A special file counts as unreadable.
#include <sys/stat.h>

#include <filesystem>

#include "lib/result.h"

namespace kavrel::archive {

class RegularFile {
public:
    RegularFile() = default;
    RegularFile(int fd, const struct stat& st) : fd_(fd), stat_(st) {}
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int fd() const { return fd_; }
    // The metadata of the opened file, taken on the descriptor.
    const struct stat& stat() const { return stat_; }
    // Hands the descriptor over; the caller closes it.
    int release();

private:
    int fd_ = -1;
    struct stat stat_ {};
};

Result<RegularFile> open_regular_file(const std::filesystem::path& path);

}  // namespace kavrel::archive
