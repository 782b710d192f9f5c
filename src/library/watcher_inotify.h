#pragma once
// A recursive inotify watcher: every folder below a watched root gets a watch of its own, also
// folders that appear later. Events go to the callback on the watcher's reading thread.
#include <filesystem>
#include <functional>
#include <memory>

#include "lib/result.h"
#include "library/watcher_event.h"

namespace kavrel::library {

class InotifyWatcher {
public:
    using Callback = std::function<void(FsEvent)>;

    // Starts the reading thread; fails with the system's reason when inotify is not available.
    static Result<std::unique_ptr<InotifyWatcher>> create(Callback callback);
    ~InotifyWatcher();  // stops the thread and drops every watch

    // Watches `root` (links followed) and every folder below it. Fails only when the root itself
    // cannot be watched; sub-folders beyond the system's watch limit are left out silently.
    Status watch_recursive(const std::filesystem::path& root);

    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

private:
    struct Impl;
    explicit InotifyWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::library
