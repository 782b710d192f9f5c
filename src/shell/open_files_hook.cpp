#include "shell/open_files_hook.h"

#include <fmt/format.h>

#include "lib/log.h"
#include "lib/runtime.h"

namespace kavrel::shell {

void queue_open_files(std::vector<std::filesystem::path> candidates) {
    if (candidates.empty()) return;
    // The opened-files queue (pending list, "open-files" event) plugs in here. Which candidates are
    // openable is a file-system question, so it is answered on the pool, not on the main thread.
    Runtime::instance().spawn_blocking([candidates = std::move(candidates)] {
        for (const auto& path : candidates) log_warn("shell", fmt::format("opened file not queued yet: {}", path.string()));
    });
}

std::vector<std::filesystem::path> second_launch_paths(const std::vector<std::string>& argv,
                                                       const std::filesystem::path& cwd) {
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 1; i < argv.size(); ++i) paths.push_back(cwd / argv[i]);
    return paths;
}

}  // namespace kavrel::shell
