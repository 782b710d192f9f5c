/*
 * Registers the watch_library command, which runs on the pool and hands its roots to the
 * process-wide watcher.
 */
#include "library/watcher.h"

namespace kavrel::library {

void register_watcher_commands(CommandTable& table) {
    table.add("watch_library", RunMode::Pool, [](const Args& a) -> Outcome {
        auto roots = TRY(a.get<std::vector<std::string>>("roots"));
        return answer(watch_library_blocking(LibraryWatcher::instance(), roots));
    });
}

}  // namespace kavrel::library
