#include "library/flows_copy_into_place.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/digest.h"
#include "lib/fd.h"
#include "lib/log.h"
#include "library/flows_copy_dir.h"
#include "library/flows_fs.h"
#include "library/flows_into_folder.h"
#include "library/io_error.h"

namespace kavrel::library {

namespace {

constexpr std::string_view SUFFIX = ".kavrel-copy";
constexpr std::size_t NAME_MAX_BYTES = 255;

bool same_file(int fd, const std::filesystem::path& p) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::lstat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// File systems without flock for folders (some network ones) copy without the guard against a
// second copy to the same target running at the same time.
bool lock_unsupported(int err) { return err == ENOLCK || err == EBADF || err == EINVAL || err == EOPNOTSUPP; }

// Claims the temporary folder: made anew and held locked while the copy runs, so a second copy to
// the same target sees it is busy, and a temporary whose copy was cut short (no one holds its lock
// any more) is removed.
Result<Fd> claim_temporary(const std::filesystem::path& temp) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::mkdir(temp.c_str(), 0777) == 0) {
            Fd fd(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.fd < 0) continue;  // taken away at once by a copy that thought it left over
            if (::flock(fd.fd, LOCK_EX) != 0 && !lock_unsupported(errno)) return fail(io_error_text(errno));
            if (same_file(fd.fd, temp)) return fd;
            continue;
        }
        if (errno != EEXIST) return fail(io_error_text(errno));
        Fd fd(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.fd < 0) {
            if (errno == ENOENT) continue;
            return fail(io_error_text(errno));
        }
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return fail(DEST_HAS_IT);  // another copy is making it
            if (!lock_unsupported(errno)) return fail(io_error_text(errno));
        }
        if (!same_file(fd.fd, temp)) continue;
        std::error_code ec;
        std::filesystem::remove_all(temp, ec);
        if (ec) return fail(io_error_text(ec));
    }
    return fail(DEST_HAS_IT);
}

// Data, then the rename, must be on disk before a move removes the only other copy.
Status sync_file_system(int fd) {
    if (::syncfs(fd) != 0) return fail(io_error_text(errno));
    return {};
}

Status sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) return fail(io_error_text(errno));
    if (::fsync(fd.fd) != 0 && errno != EINVAL) return fail(io_error_text(errno));
    return {};
}

// The target must not appear under the rename: another program may have made it meanwhile.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EEXIST) return fail(DEST_HAS_IT);
    if (err != EINVAL && err != ENOSYS) return fail(io_error_text(err));
    // A file system that does not know the flag.
    if (path_exists(to)) return fail(DEST_HAS_IT);
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(io_error_text(errno));
    return {};
}

}  // namespace

std::filesystem::path copy_temporary_of(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    std::string temp = "." + name + std::string(SUFFIX);
    if (temp.size() > NAME_MAX_BYTES) temp = std::string(SUFFIX) + "-" + sha256_hex(name).substr(0, 32);
    return target.parent_path() / temp;
}

Status copy_dir_into_place(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (has_nul(source) || has_nul(target)) return fail(NUL_IN_PATH);
    const auto temp = copy_temporary_of(target);
    Fd lock = TRY(claim_temporary(temp));
    auto placed = [&]() -> Status {
        TRY(copy_dir_all(source, temp));
        TRY(sync_file_system(lock.fd));
        TRY(rename_no_replace(temp, target));
        auto parent = target.parent_path();
        return sync_folder(parent.empty() ? "." : parent);
    }();
    if (!placed && same_file(lock.fd, temp)) {
        std::error_code ec;
        std::filesystem::remove_all(temp, ec);
        if (ec) log_warn("flows", "could not remove the partial copy " + temp.string() + ": " + ec.message());
    }
    return placed;
}

}  // namespace kavrel::library
