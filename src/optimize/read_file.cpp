/*
 * Reads a file to its end with POSIX calls, turning a failed open or read into the text of its
 * errno.
 */
#include "optimize/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "library/io_error.h"

namespace kavrel::optimize {

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(library::io_error_text(errno));
    struct stat st {};
    std::vector<std::uint8_t> out;
    // Only a hint: the loop reads to end of file whatever the size says, and a failed fstat is
    // ignored.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(std::size_t(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return fail(library::io_error_text(err));
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

}  // namespace kavrel::optimize
