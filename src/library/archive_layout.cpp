#include "library/archive_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "archive/zip_archive.h"
#include "archive/zip_names.h"
#include "library/names.h"
#include "library/path_key.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

// Enough for the archives of a very large library: a rescan must find every layout it stored,
// and a FIFO smaller than the library misses on every archive. An entry costs a path and a
// pointer (most layouts are the one shared Single).
constexpr size_t LAYOUT_CACHE_CAPACITY = size_t(1) << 18;

struct LayoutCache {
    struct Entry {
        std::chrono::steady_clock::time_point stored;
        ArchiveSignature sig;
        std::shared_ptr<const InnerLayout> layout;
        std::uint64_t order = 0;  // its place in `by_age`
    };
    std::mutex mu;
    bool unusable = false;  // a failure escaped while the lock was held
    std::unordered_map<std::string, Entry> map;
    // Keys in the order they were stored (stored under the lock from a monotonic clock, so this is
    // also the order of their stored instants): the oldest is found without walking the map, which
    // made every store past the capacity cost a pass over thousands of entries. The keys point
    // into the map's nodes, which stay put when it rehashes.
    std::map<std::uint64_t, const std::string*> by_age;
    std::uint64_t next_order = 0;
};

LayoutCache& layout_cache() {
    static LayoutCache ARCHIVE_LAYOUT_CACHE;
    return ARCHIVE_LAYOUT_CACHE;
}

std::shared_ptr<const InnerLayout> single() {
    static const auto layout = std::make_shared<const InnerLayout>();
    return layout;
}

}  // namespace

ArchiveSignature archive_signature(const std::filesystem::path& archive) {
    struct stat st;
    if (::stat(archive.c_str(), &st) != 0) return {};
    return ArchiveSignature{st.st_mtim.tv_sec < 0 ? 0 : std::uint64_t(st.st_mtim.tv_sec), std::uint64_t(st.st_size)};
}

namespace {

// The layout from the archive's entry names; `name(i)` gives the i-th name or none.
template <class NameAt>
std::shared_ptr<const InnerLayout> layout_from_names(std::uint64_t n, NameAt&& name_at) {
    std::set<std::string_view> folders;
    std::set<std::string_view> prefixes;
    bool top_level_image = false, cover = false;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::optional<std::string_view> name = name_at(i);
        if (!name || !is_image_name(*name)) continue;
        auto slash = name->find('/');
        if (slash != std::string_view::npos) {
            folders.insert(name->substr(0, slash));
            continue;
        }
        top_level_image = true;
        if (name->starts_with("!0000_cover")) {
            cover = true;
            continue;
        }
        size_t k = 0;
        while (k < name->size() && is_ascii_digit((*name)[k])) ++k;
        if (k > 0 && k < name->size() && (*name)[k] == '_') prefixes.insert(name->substr(0, k + 1));
    }
    auto layout = std::make_shared<InnerLayout>();
    if (folders.size() >= 2) {
        layout->layout = LayoutKind::Folders;
        layout->root_images = top_level_image;
        layout->names.assign(folders.begin(), folders.end());  // byte order first, then by number
        constexpr double NONE = std::numeric_limits<double>::max();
        std::vector<std::pair<double, std::string>> keyed;
        for (auto& f : layout->names) keyed.emplace_back(parse_num(f).value_or(NONE), std::move(f));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) layout->names[i] = std::move(keyed[i].second);
    } else if (prefixes.size() >= 2) {
        layout->layout = LayoutKind::Numbered;
        layout->root_images = cover || folders.size() == 1;
        layout->names.assign(prefixes.begin(), prefixes.end());
    } else {
        return single();
    }
    return layout;
}

}  // namespace

std::shared_ptr<const InnerLayout> archive_inner_layout(const std::filesystem::path& archive) {
    if (!is_zip_archive(archive)) return single();
    // The names straight from the central directory; libzip only for archives out of the common run.
    if (auto names = archive::read_zip_names(archive))
        return layout_from_names(names->size(), [&](std::uint64_t i) {
            return std::optional<std::string_view>(names->name(std::size_t(i)));
        });
    auto za = archive::ZipArchive::open(archive);
    if (!za) return single();
    return layout_from_names(za->entry_count(), [&](std::uint64_t i) { return za->name(i); });
}

std::shared_ptr<const InnerLayout> archive_inner_layout_cached(const std::filesystem::path& archive) {
    const ArchiveSignature sig = archive_signature(archive);
    const std::string key = path_key(archive);
    LayoutCache& cache = layout_cache();
    {
        std::lock_guard lock(cache.mu);
        if (!cache.unusable) {
            auto it = cache.map.find(key);
            if (it != cache.map.end() && it->second.sig == sig) return it->second.layout;
        }
    }
    auto layout = archive_inner_layout(archive);  // no lock held while the archive is read
    std::lock_guard lock(cache.mu);
    if (cache.unusable) return layout;
    try {
        if (cache.map.size() >= LAYOUT_CACHE_CAPACITY && !cache.by_age.empty()) {
            auto oldest = cache.by_age.begin();
            const std::string oldest_key = *oldest->second;
            cache.by_age.erase(oldest);
            cache.map.erase(oldest_key);
        }
        if (auto old = cache.map.find(key); old != cache.map.end()) cache.by_age.erase(old->second.order);
        const std::uint64_t order = cache.next_order++;
        auto [it, inserted] =
            cache.map.insert_or_assign(key, LayoutCache::Entry{std::chrono::steady_clock::now(), sig, layout, order});
        cache.by_age.emplace(order, &it->first);
    } catch (...) {
        cache.unusable = true;
    }
    return layout;
}

}  // namespace kavrel::library
