#include "library/chapter_listing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "library/chapters_of_folder_snapshot.h"
#include "library/output_dirs.h"
#include "library/output_dirs_snapshot.h"
#include "library/names.h"
#include "library/path_key.h"
#include "library/series_snapshot.h"

namespace kavrel::library {

namespace {

bool has_archive(const std::vector<Chapter>& chapters) {
    return std::any_of(chapters.begin(), chapters.end(), [](const Chapter& c) { return c.kind == ChapterKind::Archive; });
}

// The organized folder whose volumes join the series' own marker-named volumes.
std::optional<std::filesystem::path> organized_folder_to_merge(const DirSnapshot& series) {
    if (root_volume_formats_in(series).empty()) return std::nullopt;
    for (std::string_view name : {"volumes cbz", "volumes cbr", "volumes epub", "volumes pdf", "volumes"}) {
        if (series.ok() && !series.may_hold_dir(name)) continue;
        auto p = series.folder() / name;
        if (directory_has_volume_files(p)) return p;
    }
    return std::nullopt;
}

// Packed chapters are numbered by their position from the first packed volume on; that only
// matches the loose chapters' numbers when the first packed volume is volume 1.
bool packed_from_a_later_volume(const std::vector<Chapter>& packed) {
    auto v = marker_volume_num(packed.front().path.filename().string());
    return v && *v > 1;
}

// The chapter numbers a packed chapter carries itself: the number in its folder's name inside the
// archive. Page-name prefixes and whole-volume archives only tell positions.
std::vector<double> own_numbers(const std::vector<Chapter>& packed) {
    std::vector<double> out;
    for (const auto& c : packed)
        if (c.inner && !c.numbered)
            if (auto n = parse_num(*c.inner); n && !std::isnan(*n)) out.push_back(*n);
    return out;
}

// How many loose chapters (by their order) are older than packs that begin at a later volume.
// With the packed chapters' own numbers: those numbered below them. Without: the packs sit in the
// first gap in the loose chapters' numbers wide enough to hold all of them, so chapters newer than
// the packs follow them; with no such gap every numbered loose chapter is older.
std::size_t loose_older_than_packs(const std::vector<Chapter>& flat, const std::vector<Chapter>& packed) {
    auto known = own_numbers(packed);
    std::size_t i = 0;
    if (!known.empty()) {
        double first = *std::min_element(known.begin(), known.end());
        while (i < flat.size() && flat[i].num && *flat[i].num < first) ++i;
        return i;
    }
    double previous = 0;
    for (; i < flat.size() && flat[i].num && !std::isnan(*flat[i].num); ++i) {
        double free_numbers = std::ceil(*flat[i].num) - std::floor(previous) - 1;
        if (free_numbers >= double(packed.size())) return i;
        previous = *flat[i].num;
    }
    return i;
}

// Packs of a later volume among the loose chapters: the older ones ahead, the packs, then the rest
// but those the packs hold themselves (the same own number).
std::vector<Chapter> place_later_packs(const std::vector<Chapter>& flat, std::vector<Chapter> packed) {
    const std::size_t older = loose_older_than_packs(flat, packed);
    const auto known = own_numbers(packed);
    std::vector<Chapter> out(flat.begin(), flat.begin() + std::ptrdiff_t(older));
    out.insert(out.end(), std::make_move_iterator(packed.begin()), std::make_move_iterator(packed.end()));
    for (std::size_t i = older; i < flat.size(); ++i) {
        const auto& c = flat[i];
        bool inside = c.num && std::any_of(known.begin(), known.end(), [&](double n) { return std::fabs(n - *c.num) < 1e-6; });
        if (!inside) out.push_back(c);
    }
    return out;
}

std::vector<Chapter> fallback(const DirSnapshot& series) {
    if (auto od = organized_output_dir_in(series)) {
        if (same_path(*od, series.folder())) return list_chapters_flat_in(series, nullptr);
        return list_chapters_flat_with(*od);
    }
    auto chapters_dir = series.folder() / "chapters";
    if (path_kind(chapters_dir) == EntryKind::Dir) return list_chapters_flat_with(chapters_dir);
    return {};
}

}  // namespace

std::vector<Chapter> merge_packed_with_new_chapters(std::vector<Chapter> packed, const std::vector<Chapter>& flat) {
    double max = 0;
    for (const auto& c : packed)
        if (c.num && !std::isnan(*c.num)) max = std::max(max, *c.num);
    for (const auto& c : flat)
        if (!c.num || *c.num > max) packed.push_back(c);
    return packed;
}

std::vector<Chapter> chapter_subdirs(const std::filesystem::path& folder) { return chapter_subdirs_in(DirSnapshot(folder)); }

std::vector<Chapter> list_chapters_impl(const std::filesystem::path& series_path, bool with_organized) {
    // One read of the series folder serves every rule below.
    return list_chapters_in(DirSnapshot(series_path), with_organized);
}

std::vector<Chapter> list_chapters_in(const DirSnapshot& series, bool with_organized) {
    const std::filesystem::path& series_path = series.folder();

    if (auto volumes = volume_folders_in(series)) {
        std::vector<Chapter> joined;
        for (const auto& v : *volumes) {
            auto part = list_chapters_flat_with(v);
            joined.insert(joined.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        if (!joined.empty()) {
            sort_chapters(joined);
            return joined;
        }
    }

    if (!with_organized) {
        auto flat = list_chapters_flat_in(series, nullptr);
        if (has_archive(flat)) {
            auto subs = chapter_subdirs_in(series);
            return subs.empty() ? flat : subs;
        }
        if (!flat.empty()) return flat;
        return fallback(series);
    }

    auto organized = organized_folder_to_merge(series);
    auto flat = list_chapters_flat_in(series, organized ? &*organized : nullptr);
    if (flat.empty()) return fallback(series);
    if (has_archive(flat)) return flat;
    auto od = organized_output_dir_in(series);
    if (!od || same_path(*od, series_path)) return flat;
    auto packed = list_chapters_flat_with(*od);
    if (packed.empty()) return flat;
    // A later volume packed beside loose chapters: the earlier ones stay ahead of it, newer ones follow.
    if (packed_from_a_later_volume(packed)) return place_later_packs(flat, std::move(packed));
    return merge_packed_with_new_chapters(std::move(packed), flat);
}

}  // namespace kavrel::library
