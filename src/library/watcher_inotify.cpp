#include "library/watcher_inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace kavrel::library {

namespace fs = std::filesystem;

namespace {

// Only what changes content is asked for: attribute changes (permissions, times, owners) and
// reads, opens and closes never lead to a rescan, so the kernel need not report them.
constexpr std::uint32_t WATCH_MASK =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool has_prefix(const fs::path& p, const fs::path& prefix) {
    auto pi = p.begin();
    for (auto qi = prefix.begin(); qi != prefix.end(); ++qi, ++pi)
        if (pi == p.end() || *pi != *qi) return false;
    return true;
}

fs::path replace_prefix(const fs::path& p, const fs::path& from, const fs::path& to) {
    fs::path out = to;
    auto pi = p.begin();
    for (auto fi = from.begin(); fi != from.end(); ++fi) ++pi;
    for (; pi != p.end(); ++pi) out /= *pi;
    return out;
}

}  // namespace

struct InotifyWatcher::Impl {
    int fd = -1;
    int stop_fd = -1;
    Callback callback;
    std::mutex mutex;  // guards dirs: watch_recursive runs on the caller's thread
    std::unordered_map<int, fs::path> dirs;
    std::thread thread;

    // The first half of a rename, until its other half shows up (or turns out to be outside).
    struct MovedFrom {
        std::uint32_t cookie;
        fs::path path;
        bool is_dir;
    };
    std::optional<MovedFrom> moved_from;

    ~Impl() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_fd, &one, sizeof one);
            thread.join();
        }
        if (fd >= 0) ::close(fd);  // drops every watch
        if (stop_fd >= 0) ::close(stop_fd);
    }

    int add_watch(const fs::path& dir, bool follow_link) {
        const int wd = ::inotify_add_watch(fd, dir.c_str(), WATCH_MASK | (follow_link ? 0 : IN_DONT_FOLLOW));
        if (wd >= 0) {
            std::lock_guard lock(mutex);
            dirs[wd] = dir;
        }
        return wd;
    }

    // Every real folder below `dir`; links are not followed, so a link cycle cannot trap the walk.
    // A folder that cannot be watched (often the system's watch limit) is left out.
    void add_below(const fs::path& dir) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code kind_ec;
            if (it->symlink_status(kind_ec).type() == fs::file_type::directory) add_watch(it->path(), false);
        }
    }

    void forget_below(const fs::path& dir) {
        std::lock_guard lock(mutex);
        for (auto it = dirs.begin(); it != dirs.end();) {
            if (has_prefix(it->second, dir)) {
                ::inotify_rm_watch(fd, it->first);
                it = dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    void rename_below(const fs::path& from, const fs::path& to) {
        std::lock_guard lock(mutex);
        for (auto& [wd, path] : dirs)
            if (has_prefix(path, from)) path = replace_prefix(path, from, to);
    }

    // A first half that found no second half: the entry left the watched tree.
    void flush_moved_from() {
        if (!moved_from) return;
        auto m = std::move(*moved_from);
        moved_from.reset();
        if (m.is_dir) forget_below(m.path);
        callback(FsEvent{ChangeKind::Rename, {m.path}});
    }

    void handle(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) return;
        fs::path dir;
        {
            std::lock_guard lock(mutex);
            auto it = dirs.find(ev.wd);
            if (it == dirs.end()) return;
            if (ev.mask & IN_IGNORED) {
                dirs.erase(it);
                return;
            }
            dir = it->second;
        }
        const fs::path path = ev.len > 0 && ev.name[0] ? dir / ev.name : dir;
        const bool is_dir = ev.mask & IN_ISDIR;

        if (moved_from && !((ev.mask & IN_MOVED_TO) && ev.cookie == moved_from->cookie)) flush_moved_from();

        if (ev.mask & IN_MOVED_FROM) {
            moved_from = MovedFrom{ev.cookie, path, is_dir};
        } else if (ev.mask & IN_MOVED_TO) {
            if (moved_from) {
                auto from = std::move(moved_from->path);
                moved_from.reset();
                if (is_dir) rename_below(from, path);
                callback(FsEvent{ChangeKind::Rename, {std::move(from), path}});
            } else {
                if (is_dir) {
                    add_watch(path, false);
                    add_below(path);
                }
                callback(FsEvent{ChangeKind::Rename, {path}});
            }
        } else if (ev.mask & IN_CREATE) {
            // Watch a new folder at once; what was made in it before the watch is covered by
            // the folder's own creation.
            if (is_dir) {
                add_watch(path, false);
                add_below(path);
            }
            callback(FsEvent{ChangeKind::Create, {path}});
        } else if (ev.mask & (IN_DELETE | IN_DELETE_SELF)) {
            callback(FsEvent{ChangeKind::Remove, {path}});
        } else if (ev.mask & IN_MODIFY) {
            callback(FsEvent{ChangeKind::Modify, {path}});
        } else if (ev.mask & IN_MOVE_SELF) {
            callback(FsEvent{ChangeKind::Rename, {path}});
        }
    }

    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            // A pending first half of a rename waits only while more events are queued.
            const int n = ::poll(fds, 2, moved_from ? 0 : -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (n == 0) {
                flush_moved_from();
                continue;
            }
            const ssize_t len = ::read(fd, buf, sizeof buf);
            if (len < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return;
            }
            for (ssize_t off = 0; off < len;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                handle(*ev);
                off += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
    }
};

InotifyWatcher::InotifyWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InotifyWatcher::~InotifyWatcher() = default;

Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(Callback callback) {
    auto impl = std::make_unique<Impl>();
    impl->callback = std::move(callback);
    impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->fd < 0) return fail(fmt::format("cannot start the file watcher: {}", std::strerror(errno)));
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stop_fd < 0) return fail(fmt::format("cannot start the file watcher: {}", std::strerror(errno)));
    try {
        impl->thread = std::thread([p = impl.get()] { p->run(); });
    } catch (const std::system_error& e) {
        return fail(fmt::format("cannot start the file watcher: {}", e.what()));
    }
    return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(std::move(impl)));
}

Status InotifyWatcher::watch_recursive(const fs::path& root) {
    if (impl_->add_watch(root, true) < 0)
        return fail(fmt::format("cannot watch {}: {}", root.string(), std::strerror(errno)));
    impl_->add_below(root);
    return {};
}

}  // namespace kavrel::library
