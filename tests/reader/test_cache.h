#pragma once
// The process-wide extraction cache root of the reader tests, set up on first use.
#include <filesystem>

#include "reader/archive_cache.h"
#include "support/temp_dir.h"

namespace kavrel::test {

// The root never changes within a process, so the folder lives until the process ends.
inline std::filesystem::path shared_cache_root() {
    static TempDir dir;
    static bool ready = (archive_cache::init(dir.path()), true);
    (void)ready;
    return dir.path() / "archives";
}

}  // namespace kavrel::test
