/*
 * Keeps the extraction cache within its disk budget. A first pass over the root deletes work
 * folders and records the size and last use of the finished ones; when their sum exceeds the
 * limit, a second pass deletes from the oldest use onwards. The order rests on the time of the
 * ".used" file that mark_used writes, not on the folder's own time.
 */
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <tuple>
#include <vector>

#include "reader/archive_cache.h"

namespace kavrel::archive_cache {

namespace {

namespace fs = std::filesystem;

struct Folder {
    std::tuple<std::int64_t, std::int64_t> last_use;  // seconds, nanoseconds of ".used"
    std::uint64_t size = 0;
    fs::path path;
};

std::tuple<std::int64_t, std::int64_t> last_use(const fs::path& folder) {
    struct stat st{};
    if (::stat((folder / ".used").c_str(), &st) != 0) return {0, 0};  // never used: the epoch
    return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The entries directly inside, as they report their own sizes; extraction folders are flat.
std::uint64_t direct_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) == 0) total += std::uint64_t(st.st_size);
    }
    return total;
}

}  // namespace

void prune(const fs::path& root, std::uint64_t limit, std::uint64_t target) {
    std::vector<Folder> folders;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind_ec;
        if (!it->is_directory(kind_ec)) continue;
        const fs::path& p = it->path();
        if (p.extension() == ".tmp") {  // a work folder a crash left behind
            std::error_code rm_ec;
            fs::remove_all(p, rm_ec);
            continue;
        }
        folders.push_back({last_use(p), direct_size(p), p});
    }

    std::uint64_t total = 0;
    for (const auto& f : folders) total += f.size;
    // With a limit of 2 GiB and a target of 1.5 GiB, a sum of 1.8 GiB is left alone, while 2.1 GiB
    // is cut to 1.5 GiB or less, which leaves room to grow before the next cut.
    if (total <= limit) return;

    std::stable_sort(folders.begin(), folders.end(),
                     [](const Folder& a, const Folder& b) { return a.last_use < b.last_use; });
    for (const auto& f : folders) {
        if (total <= target) break;
        std::error_code rm_ec;
        fs::remove_all(f.path, rm_ec);
        // A folder that could not be removed still counts, so the loop goes on to the next oldest.
        if (!rm_ec) total -= std::min(total, f.size);
    }
}

}  // namespace kavrel::archive_cache
