#include "library/chapter_listing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "library/chapters_of_folder_snapshot.h"
#include "library/output_dirs.h"
#include "library/output_dirs_snapshot.h"
#include "library/path_key.h"

namespace kavrel::library {

namespace {

bool has_archive(const std::vector<Chapter>& chapters) {
    return std::any_of(chapters.begin(), chapters.end(), [](const Chapter& c) { return c.kind == ChapterKind::Archive; });
}

// The organized folder whose volumes join the series' own marker-named volumes.
std::optional<std::filesystem::path> organized_folder_to_merge(const DirSnapshot& series) {
    if (root_volume_formats_in(series).empty()) return std::nullopt;
    for (std::string_view name : {"volumes cbz", "volumes cbr", "volumes epub", "volumes pdf", "volumes"}) {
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
    const DirSnapshot series(series_path);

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
    if (packed_from_a_later_volume(packed)) {
        // A download of a later volume keeps the earlier chapters loose: they all stay, ahead of it.
        flat.insert(flat.end(), std::make_move_iterator(packed.begin()), std::make_move_iterator(packed.end()));
        return flat;
    }
    return merge_packed_with_new_chapters(std::move(packed), flat);
}

}  // namespace kavrel::library
