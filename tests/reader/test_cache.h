#pragma once
// The process-wide extraction cache root of the reader tests, set up on first use.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "reader/archive_cache.h"
#include "support/temp_dir.h"

namespace kavrel::test {

// The root never changes within a process, so the folder lives until the process ends. The
// start-up pruning removes work folders it finds, which would fail an extraction under way; a
// sentinel work folder made before the start shows when pruning has been through the root.
inline std::filesystem::path shared_cache_root() {
    static TempDir dir;
    static bool ready = [] {
        auto sentinel = dir.path() / "archives" / "sentinel.tmp";
        std::filesystem::create_directories(sentinel);
        archive_cache::init(dir.path());
        for (int i = 0; i < 600 && std::filesystem::exists(sentinel); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(std::filesystem::exists(sentinel)) << "start-up pruning did not run";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its walk ends right after
        return true;
    }();
    (void)ready;
    return dir.path() / "archives";
}

}  // namespace kavrel::test
