/*
 * Collects a light signature (newest modification time and entry count) for the folders directly
 * under a root, without listing chapters. Candidates come from the caller's names or from reading
 * the root, and both go through the same filter, which drops hidden names, names that are not
 * UTF-8 and anything that is not a folder.
 */
#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "lib/cancel_flags.h"
#include "lib/dir_reader.h"
#include "library/listing_cache.h"
#include "library/scan.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

// A plain name of one entry of the root: no separators, not "." or "..".
bool is_plain_name(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\\') == std::string_view::npos;
}

}  // namespace

Result<std::vector<SeriesStat>> scan_library_stat_blocking(const std::string& root,
                                                           const std::optional<std::vector<std::string>>& only) {
    if (path_kind(root) != EntryKind::Dir) return fail(fmt::format("Not a folder: {}", root));
    // A root that cannot be listed is not an empty library: the caller shows the system's reason.
    DirReader dir(root);
    if (!dir.ok()) return fail(fmt::format("Kavrel can't read {}: {}", root, std::strerror(errno)));
    std::vector<std::string> candidates;
    if (only) {
        // Names that are not plain are dropped silently, so root / name below always means a
        // direct entry of the root.
        for (const auto& n : *only)
            if (is_plain_name(n)) candidates.push_back(n);
    } else {
        dir.each([&](const char* name, size_t len, unsigned char) {
            candidates.emplace_back(name, len);
            return true;
        });
    }
    std::vector<SeriesStat> stats;
    for (const auto& name : candidates) {
        // A stop ends the loop early, and the signatures gathered so far are returned as a
        // success.
        if (SCAN_STOP.load(std::memory_order_relaxed)) break;
        if (name[0] == '.' || !is_valid_utf8(name)) continue;
        const std::filesystem::path folder = std::filesystem::path(root) / name;
        if (path_kind(folder) != EntryKind::Dir) continue;
        const DirSignature sig = dir_stat(folder);
        stats.push_back(SeriesStat{folder.string(), sig.newest_mtime, sig.entry_count});
    }
    return stats;
}

}  // namespace kavrel::library
