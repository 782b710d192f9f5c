/*
 * Copies files and whole folder trees with direct system calls, ending at the first error.
 * copy_dir_all creates the target, then calls itself for sub-folders and copy_file_to for other
 * entries, which in turn leaves the bytes to copy_bytes. Source handles are closed by owner types
 * on every return, while the output is closed by hand because the result of that close matters.
 */
#include "library/flows_copy_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "library/flows_fs.h"
#include "library/io_error.h"

namespace kavrel::library {

namespace {

// Must not be copied: two owners would close the same descriptor twice.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

Status copy_bytes(int in, int out) {
    // copy_file_range first (reflinks, no trip through user space); plain reads and writes where
    // the file systems do not support it.
    bool plain = false;
    // Null offsets make the kernel advance both files' own positions, so if it gives up part-way
    // the plain loop carries on from there.
    while (!plain) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
        if (n == 0) return {};
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)
            plain = true;
        else
            return fail(io_error_text(errno));
    }
    std::vector<char> buf(std::size_t(1) << 20);
    while (true) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error_text(errno));
        }
        if (n == 0) return {};
        // A write may take less than asked: of 1048576 bytes read, 400000 may go out first and the
        // other 648576 in later turns.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, std::size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(io_error_text(errno));
            }
            done += w;
        }
    }
}

}  // namespace

Status copy_file_to(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (has_nul(from) || has_nul(to)) return fail(NUL_IN_PATH);
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return fail(io_error_text(errno));
    // Opening a pipe would block and opening a device can act on it: refuse them unopened.
    if (!S_ISREG(st.st_mode)) return fail(NOT_A_REGULAR_FILE);
    // The path may name something else since the stat. O_NONBLOCK keeps the open from waiting on a
    // pipe, and the fstat below checks the file really opened.
    FdCloser in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0) return fail(io_error_text(errno));
    if (::fstat(in.fd, &st) != 0) return fail(io_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(NOT_A_REGULAR_FILE);
    // O_EXCL fails on an existing target, so the unlinks further down remove only a file this call
    // created.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) return fail(io_error_text(errno));
    auto discard = [&](std::string message) -> Status {
        ::close(out);
        ::unlink(to.c_str());
        return fail(std::move(message));
    };
    if (auto copied = copy_bytes(in.fd, out); !copied) return discard(copied.error());
    // The mode given to open is reduced by the umask, 0666 becoming 0644 under 022, so the bits
    // are set again.
    if (::fchmod(out, st.st_mode & 07777) != 0) return discard(io_error_text(errno));
    // Some file systems report a failed write only at close. discard would close the descriptor a
    // second time, and errno is saved because unlink may change it.
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        return fail(io_error_text(err));
    }
    return {};
}

Status copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target) {
    TRY(create_dir_all(target));
    if (has_nul(source)) return fail(NUL_IN_PATH);
    // Stays open while sub-folders are copied, so each level of depth holds one descriptor.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(source.c_str()));
    if (!dir) return fail(io_error_text(errno));
    while (true) {
        // readdir returns null both at the end and on error; only errno tells them apart, and
        // calls in the last turn may have left it set.
        errno = 0;
        dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0) return fail(io_error_text(errno));
            return {};
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        auto from = source / name;
        auto to = target / name;
        bool folder = e->d_type == DT_DIR;
        // Some file systems give no entry type. lstat keeps a link to a folder from being walked
        // as a folder; copy_file_to then refuses it.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(from.c_str(), &st) != 0) return fail(io_error_text(errno));
            folder = S_ISDIR(st.st_mode);
        }
        if (folder) TRY(copy_dir_all(from, to));
        else TRY(copy_file_to(from, to));
    }
}

}  // namespace kavrel::library
