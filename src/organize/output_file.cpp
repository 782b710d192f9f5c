/*
 * Owns the file descriptor a volume is written through, from creation to the flush that puts it on
 * disk.
 */
#include "organize/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "library/io_error.h"
#include "lib/text.h"

namespace kavrel::organize {

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(library::io_error_text(errno));
    return OutputFile(fd);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

// After a failed flush the destructor still closes the descriptor; otherwise fd_ is cleared first,
// so it is never closed twice.
Status OutputFile::close() {
    if (::fsync(fd_) != 0) return fail(library::io_error_text(errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(library::io_error_text(errno));
    return {};
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace kavrel::organize
