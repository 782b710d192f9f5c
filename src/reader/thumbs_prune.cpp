/*
 * Adds up the sizes that regular_files reports and, only above the limit, deletes from the oldest
 * on.
 */
#include <algorithm>

#include "reader/thumbs.h"
#include "reader/thumbs_files.h"

namespace kavrel::thumbs {

void prune(const std::filesystem::path& folder, std::uint64_t limit, std::uint64_t target) {
    auto files = regular_files(folder);
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    if (total <= limit) return;
    std::stable_sort(files.begin(), files.end(), [](const CacheFile& a, const CacheFile& b) { return a.mtime < b.mtime; });
    for (const auto& f : files) {
        if (total <= target) break;
        std::error_code ec;
        // A file that could not be removed still counts, so the loop goes on to a newer one.
        if (std::filesystem::remove(f.path, ec) && !ec) total -= std::min(total, f.size);
    }
}

}  // namespace kavrel::thumbs
