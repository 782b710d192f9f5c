#pragma once
// The objects the shell keeps for the whole process, created empty at start-up.
#include <atomic>

namespace kavrel::shell {

// Whether closing the window hides it instead; set only by `set_close_to_tray`.
struct CloseToTray {
    std::atomic<bool> enabled{true};
};

// The shell's own managed objects. The library watcher, the OPDS server, the tunnel agent, the share
// service and the pending opened files belong to their modules, which keep them as process-wide
// state of their own; this holds what only the shell uses.
struct ManagedState {
    CloseToTray close_to_tray;
};

}  // namespace kavrel::shell
