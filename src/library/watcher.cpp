#include "library/watcher.h"

#include "lib/event_sink.h"
#include "library/watcher_debouncer.h"
#include "library/watcher_filter.h"
#include "library/watcher_inotify.h"

namespace kavrel::library {

namespace fs = std::filesystem;

// A running watch: the inotify reader feeds the debouncer, whose thread runs the change handler.
class ActiveWatch {
public:
    explicit ActiveWatch(std::vector<fs::path> roots)
        : roots_(std::move(roots)), debouncer_(WATCH_DEBOUNCE, WATCH_TICK, [roots = roots_](std::vector<FsEvent> batch) {
              // One event per settled batch at most; changes only inside optimizer output are not news.
              try {
                  if (batch_changes_library(roots, batch)) emit_event("library:changed", nullptr);
              } catch (...) {
                  // A failed delivery is dropped; the watch goes on.
              }
          }) {}

    Status start() {
        auto w = TRY(InotifyWatcher::create([this](FsEvent e) { debouncer_.add(std::move(e)); }));
        inotify_ = std::move(w);
        return {};
    }

    // A root whose own watch fails is passed over without a message.
    void watch_roots() {
        std::vector<fs::path> watched;
        for (const auto& root : roots_)
            if (inotify_->watch_recursive(root)) watched.push_back(root);
        watched_ = std::move(watched);
    }

    const std::vector<fs::path>& watched() const { return watched_; }

private:
    const std::vector<fs::path> roots_;
    std::vector<fs::path> watched_;
    Debouncer debouncer_;
    std::unique_ptr<InotifyWatcher> inotify_;  // declared last: the reader stops before the debouncer it feeds
};

LibraryWatcher& LibraryWatcher::instance() {
    // Never destroyed: its threads may still run while the process exits.
    static LibraryWatcher* state = new LibraryWatcher();
    return *state;
}

LibraryWatcher::LibraryWatcher() = default;
LibraryWatcher::~LibraryWatcher() = default;

Status LibraryWatcher::watch(const std::vector<std::string>& roots, const netfs::BlockingProbeFn& probe) {
    std::lock_guard lock(mutex_);
    // From here on the old roots are no longer watched, whatever happens next.
    active_.reset();

    std::vector<fs::path> kept;
    for (const auto& root : roots) {
        const auto info = netfs::probe(root, probe);
        if (info.online && !info.network) kept.emplace_back(root);
    }
    if (kept.empty()) return {};

    auto watch = std::make_unique<ActiveWatch>(std::move(kept));
    TRY(watch->start());
    watch->watch_roots();
    active_ = std::move(watch);
    return {};
}

std::vector<fs::path> LibraryWatcher::kept_roots() const {
    std::lock_guard lock(mutex_);
    return active_ ? active_->watched() : std::vector<fs::path>{};
}

Status watch_library_blocking(LibraryWatcher& state, const std::vector<std::string>& roots) {
    return state.watch(roots);
}

}  // namespace kavrel::library
