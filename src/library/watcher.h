#pragma once
// The library watcher: tells the front end ("library:changed", payload null) that something
// settled under the library roots, so that it can scan again. One per process; each
// watch_library call replaces it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/command_table.h"
#include "lib/result.h"
#include "netfs/netfs.h"

namespace kavrel::library {

inline constexpr auto WATCH_DEBOUNCE = std::chrono::milliseconds(1500);
inline constexpr auto WATCH_TICK = WATCH_DEBOUNCE / 4;

class ActiveWatch;

class LibraryWatcher {
public:
    // The process's one watcher state, empty until the first watch_library.
    static LibraryWatcher& instance();

    LibraryWatcher();
    ~LibraryWatcher();

    // Drops the current watch, then watches every root that is an online local folder (each
    // probed, up to 4 s apiece). A root that cannot be watched is left out without a message.
    // `probe` defaults to the network-root probe.
    Status watch(const std::vector<std::string>& roots, const netfs::BlockingProbeFn& probe = {});

    // The roots being watched now, in the order they were given; empty when nothing is watched.
    std::vector<std::filesystem::path> kept_roots() const;

private:
    mutable std::mutex mutex_;  // held for the whole of watch(), probes included
    std::unique_ptr<ActiveWatch> active_;
};

Status watch_library_blocking(LibraryWatcher& state, const std::vector<std::string>& roots);

// watch_library
void register_watcher_commands(CommandTable& table);

}  // namespace kavrel::library
