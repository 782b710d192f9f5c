#pragma once
// The process-wide extraction cache root of the reader tests, set up on first use.
#include <filesystem>

#include "reader/archive_cache.h"
#include "support/temp_dir.h"

namespace kavrel::test {

inline std::filesystem::path shared_cache_root() {
    static TempDir* dir = [] {
        auto* d = new TempDir();  // lives as long as the process: the root never changes
        archive_cache::init(d->path());
        return d;
    }();
    return dir->path() / "archives";
}

}  // namespace kavrel::test
