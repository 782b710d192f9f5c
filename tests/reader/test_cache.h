#pragma once
// The process-wide extraction cache root of the reader tests, set up on first use.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "reader/archive_cache.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel::test {

// The threads of this process.
inline std::size_t thread_count() {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) n += task.is_directory();
    return n;
}

// The root never changes within a process, so the folder lives until the process ends. The
// start-up pruning removes work folders it finds, which would fail an extraction under way; a
// sentinel work folder made before the start shows when pruning has been through the root, and
// the pruning thread's end that its walk is over.
inline std::filesystem::path shared_cache_root() {
    static TempDir dir;
    static bool ready = [] {
        auto sentinel = dir.path() / "archives" / "sentinel.tmp";
        std::filesystem::create_directories(sentinel);
        const auto threads = thread_count();
        archive_cache::init(dir.path());
        EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(sentinel) && thread_count() <= threads; }))
            << "start-up pruning did not run and end";
        return true;
    }();
    (void)ready;
    return dir.path() / "archives";
}

}  // namespace kavrel::test
