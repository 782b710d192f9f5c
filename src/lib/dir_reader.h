#pragma once
// Fast reading of one folder's direct entries: the kernel's entry type is used where it suffices,
// so listing a folder of plain files costs no metadata read per entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

namespace kavrel {

// The kind of an entry with symbolic links followed; `None` when it cannot be read.
enum class EntryKind : unsigned char { None, Dir, File, Other };

class DirReader {
public:
    DirReader() = default;
    explicit DirReader(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    // Opens `name` inside an open folder without resolving the whole path again.
    DirReader(int parent_fd, const char* name)
        : fd_(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    DirReader(DirReader&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    DirReader& operator=(DirReader&& o) noexcept {
        if (this != &o) {
            close();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;
    ~DirReader() { close(); }

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Calls fn(const char* name, size_t length, unsigned char d_type) for each entry except "." and
    // "..", in the order the file system gives; fn returns false to stop. The name is NUL-terminated.
    template <class Fn>
    void each(Fn&& fn, size_t buffer_size = sizeof(long) * 4096) {
        if (fd_ < 0) return;
        alignas(dirent64) char small[1024];
        alignas(dirent64) char big[sizeof(long) * 4096];
        char* buf = buffer_size <= sizeof small ? small : big;
        size_t cap = buffer_size <= sizeof small ? sizeof small : sizeof big;
        for (;;) {
            ssize_t n = ::getdents64(fd_, buf, cap);
            if (n <= 0) return;  // end, or an error: the rest cannot be read
            for (ssize_t off = 0; off < n;) {
                auto* d = reinterpret_cast<dirent64*>(buf + off);
                off += d->d_reclen;
                const char* name = d->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                if (!fn(name, std::strlen(name), d->d_type)) return;
            }
        }
    }

    // True when the folder yields at least one entry; reads only as far as the first one.
    bool has_any_entry() {
        bool any = false;
        each([&](const char*, size_t, unsigned char) { return !(any = true); }, 1024);
        return any;
    }

    // The kind of entry `name` of this folder, links followed; the entry type avoids a metadata read.
    EntryKind kind(const char* name, unsigned char d_type) const {
        switch (d_type) {
            case DT_DIR: return EntryKind::Dir;
            case DT_REG: return EntryKind::File;
            case DT_LNK:
            case DT_UNKNOWN: break;
            default: return EntryKind::Other;
        }
        struct stat st;
        if (::fstatat(fd_, name, &st, 0) != 0) return EntryKind::None;
        return S_ISDIR(st.st_mode) ? EntryKind::Dir : S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// The kind of a path with links followed; `None` when it cannot be read.
inline EntryKind path_kind(const std::filesystem::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return EntryKind::None;
    return S_ISDIR(st.st_mode) ? EntryKind::Dir : S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

}  // namespace kavrel
