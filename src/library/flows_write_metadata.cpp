#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "library/flows.h"
#include "library/flows_fs.h"
#include "library/io_error.h"

namespace kavrel::library {

namespace {

Status write_text(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error_text(errno));
        }
        text.remove_prefix(std::size_t(n));
    }
    return {};
}

}  // namespace

Status flow_write_metadata_blocking(const std::string& series_path, const std::string& json_text) {
    if (!is_folder(series_path)) return fail("La carpeta de la serie no existe.");
    std::filesystem::path dest = std::filesystem::path(series_path) / "metadata.json";
    // A metadata file that is a link to one kept elsewhere is updated there, as a write in place
    // would.
    struct stat lst;
    if (::lstat(dest.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::error_code ec;
        auto real = std::filesystem::canonical(dest, ec);
        if (!ec) dest = real;
    }
    auto existing = stat_path(dest);

    // Written beside the file and renamed over it, so that a failed write (a full disk, for one)
    // leaves the previous metadata whole instead of a cut file.
    auto temp = dest;
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(io_error_text(errno));
    auto discard = [&](std::string message) -> Status {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(message));
    };
    if (existing && ::fchmod(fd, existing->st_mode & 07777) != 0) return discard(io_error_text(errno));
    if (auto written = write_text(fd, json_text); !written) return discard(written.error());
    if (::fsync(fd) != 0) return discard(io_error_text(errno));
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(io_error_text(err));
    }
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(io_error_text(err));
    }
    int dir = ::open(dest.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace kavrel::library
