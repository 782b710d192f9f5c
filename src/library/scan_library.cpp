/*
 * Scans the visible sub-folders of a root one by one and returns their records sorted by title.
 * Names are collected and sorted first, which fixes both the progress total and the order in which
 * ids are given out.
 */
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "lib/dir_reader.h"
#include "library/scan_record.h"
#include "lib/text.h"
#include "lib/foreground.h"

namespace kavrel::library {

namespace {

// The slug, or the first of "slug-2", "slug-3", ... not taken yet; the id is then taken.
std::string unique_id(const std::string& slug, std::unordered_set<std::string>& used) {
    std::string id = slug;
    // Counts up until an id is free: if "one" and "one-2" are taken, another "one" becomes
    // "one-3".
    for (unsigned n = 2; used.contains(id); ++n) id = fmt::format("{}-{}", slug, n);
    used.insert(id);
    return id;
}

}  // namespace

Result<std::vector<ScannedSeries>> scan_library_impl(const std::string& root, const ScanProgressFn& progress) {
    if (path_kind(root) != EntryKind::Dir) return fail(fmt::format("Not a folder: {}", root));
    std::vector<std::string> names;
    {
        DirReader dir(root);
        dir.each([&](const char* name, size_t len, unsigned char d_type) {
            std::string_view n(name, len);
            if (n[0] == '.' || !is_valid_utf8(n)) return true;
            if (dir.kind(name, d_type) == EntryKind::Dir) names.emplace_back(n);
            return true;
        });
    }
    // All paths share the root, so path order is the byte order of the names.
    std::sort(names.begin(), names.end());

    const std::size_t total = names.size();
    std::unordered_set<std::string> used;
    std::vector<ScannedSeries> records;
    for (std::size_t i = 0; i < total; ++i) {
        // Reported before the folder is read, so i is the number already finished. Folders that
        // yield no record still count.
        progress(i, total, names[i]);
        yield_to_foreground();
        const std::filesystem::path folder = std::filesystem::path(root) / names[i];
        auto record = series_record(folder, names[i], folder.string(), false);
        if (!record) continue;
        // Done in folder-name order, before the title sort, so a suffix does not depend on titles.
        record->id = unique_id(record->id, used);
        records.push_back(std::move(*record));
    }
    progress(total, total, "");

    struct Keyed {
        std::string key;
        ScannedSeries* record;
    };
    // Holds pointers into records, which must not grow or move until the sorted copy is filled.
    std::vector<Keyed> keyed;
    keyed.reserve(records.size());
    for (auto& r : records) keyed.push_back(Keyed{unicode_lower(r.title), &r});
    // Titles with equal keys stay in folder-name order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<ScannedSeries> sorted;
    sorted.reserve(records.size());
    for (auto& k : keyed) sorted.push_back(std::move(*k.record));
    return sorted;
}

}  // namespace kavrel::library
