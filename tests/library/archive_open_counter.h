#pragma once
// Counts how often files of some folders are opened, through inotify (no privileges needed).
#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kavrel::test {

class OpenCounter {
public:
    explicit OpenCounter(const std::vector<std::filesystem::path>& folders) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const auto& f : folders) inotify_add_watch(fd_, f.c_str(), IN_OPEN);
    }
    ~OpenCounter() {
        if (fd_ >= 0) close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Opens of files (not folders) whose name ends with `suffix`, since the last call.
    std::size_t take(std::string_view suffix) {
        std::size_t n = 0;
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            ssize_t len = read(fd_, buf, sizeof buf);
            if (len <= 0) return n;
            for (ssize_t off = 0; off < len;) {
                auto* ev = reinterpret_cast<inotify_event*>(buf + off);
                off += ssize_t(sizeof(inotify_event) + ev->len);
                if (ev->len == 0 || (ev->mask & IN_ISDIR)) continue;
                std::string_view name(ev->name);
                if (name.ends_with(suffix)) ++n;
            }
        }
    }

private:
    int fd_ = -1;
};

}  // namespace kavrel::test
