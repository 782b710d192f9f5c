/*
 * Hands one launch's candidate paths to the blocking pool to be queued; an empty list starts no
 * job.
 */
#include "shell/open_files_hook.h"

#include "lib/runtime.h"
#include "open_files/open_files.h"

namespace kavrel::shell {

void queue_open_files(std::vector<std::filesystem::path> candidates) {
    if (candidates.empty()) return;
    Runtime::instance().spawn_blocking([candidates = std::move(candidates)] { kavrel::queue(candidates); });
}

}  // namespace kavrel::shell
