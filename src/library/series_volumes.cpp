/*
 * Works out how many volumes a series has and, on request, which chapters belong to each. Both
 * paths try volume folders first and then the archives in the chapter listing; the count can fall
 * back to an estimate, while the breakdown answers none. Chapters in a breakdown are identified by
 * their position in the cached listing, so the result only makes sense next to that listing.
 */
#include "library/series_volumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "library/chapters_of_folder.h"
#include "lib/dir_reader.h"
#include "library/dir_size.h"
#include "library/listing_cache.h"
#include "library/names.h"
#include "library/output_dirs.h"
#include "library/output_dirs_snapshot.h"
#include "library/series_snapshot.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

constexpr std::uint32_t CHAPTERS_PER_ESTIMATED_VOLUME = 8;

VolumeSummary estimate(std::size_t chapters) {
    // Rounds up: 17 chapters give (17 + 7) / 8 = 3 volumes. No chapters gives 0, which is raised
    // to 1 below.
    auto n = (chapters + CHAPTERS_PER_ESTIMATED_VOLUME - 1) / CHAPTERS_PER_ESTIMATED_VOLUME;
    return VolumeSummary{std::uint32_t(std::max<std::size_t>(n, 1)), false, true};
}

// A name that is not UTF-8 is read as empty text.
std::string utf8_name(const std::filesystem::path& p) {
    std::string name = p.filename().native();
    return is_valid_utf8(name) ? name : std::string();
}

std::optional<std::vector<SeriesVolume>> from_volume_folders(const std::vector<std::filesystem::path>& folders,
                                                             const std::vector<Chapter>& listing) {
    // Pairs each numbered chapter with its listing position; chapters without a number cannot be
    // matched and are left out.
    std::vector<std::pair<double, std::uint64_t>> numbers;
    for (std::size_t i = 0; i < listing.size(); ++i)
        if (listing[i].num) numbers.emplace_back(*listing[i].num, i);

    std::vector<SeriesVolume> volumes;
    for (std::size_t k = 0; k < folders.size(); ++k) {
        const auto& folder = folders[k];
        SeriesVolume v;
        // The folder's position, counted from 1, goes along with its name.
        v.n = parse_volume_num(utf8_name(folder), std::uint32_t(k + 1));
        for (const auto& c : list_chapters_flat_with(folder)) {
            if (!c.num) continue;
            double x = *c.num;
            // Numbers are doubles, so they match within a small tolerance. If two listed chapters
            // share a number, the earlier one is taken.
            auto it = std::find_if(numbers.begin(), numbers.end(),
                                   [&](const auto& pair) { return std::fabs(pair.first - x) < 1e-9; });
            if (it != numbers.end()) v.chapters.push_back(SeriesVolumeChapter{x, it->second});
        }
        // A folder with no chapter matched in the listing is left out, before its size is
        // measured.
        if (v.chapters.empty()) continue;
        std::stable_sort(v.chapters.begin(), v.chapters.end(),
                         [](const SeriesVolumeChapter& a, const SeriesVolumeChapter& b) { return a.num < b.num; });
        v.bytes = dir_size_bytes(folder);
        volumes.push_back(std::move(v));
    }
    std::stable_sort(volumes.begin(), volumes.end(),
                     [](const SeriesVolume& a, const SeriesVolume& b) { return a.n < b.n; });
    return volumes;
}

std::optional<std::vector<SeriesVolume>> from_archives(const std::vector<Chapter>& listing) {
    // One chapter that is not an archive is enough to rule out this breakdown.
    if (std::any_of(listing.begin(), listing.end(), [](const Chapter& c) { return c.kind != ChapterKind::Archive; }))
        return std::nullopt;
    std::vector<SeriesVolume> volumes;
    // Points into the listing, which outlives the loop and is not changed, so no path is copied.
    const std::filesystem::path* started_by = nullptr;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const Chapter& c = listing[i];
        // A chapter without a number takes its position counted from 1: the third one becomes 3.
        SeriesVolumeChapter entry{c.num ? *c.num : double(i + 1), i};
        // A run of neighbouring chapters from one archive is one volume.
        if (started_by && *started_by == c.path) {
            volumes.back().chapters.push_back(entry);
            continue;
        }
        SeriesVolume v;
        // Counts the volumes begun so far, not the chapters: after two volumes this passes 3.
        v.n = parse_volume_num(utf8_name(c.path), std::uint32_t(volumes.size() + 1));
        struct stat st;
        // A file that cannot be examined counts as 0 bytes and keeps its volume.
        v.bytes = ::stat(c.path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
        v.chapters.push_back(entry);
        volumes.push_back(std::move(v));
        started_by = &c.path;
    }
    // If each volume holds just one chapter, the archives are plain chapters and there is no
    // breakdown.
    if (std::none_of(volumes.begin(), volumes.end(), [](const SeriesVolume& v) { return v.chapters.size() > 1; }))
        return std::nullopt;
    return volumes;
}

}  // namespace

bool is_volume_like_name(std::string_view name) { return marker_volume_num(name).has_value(); }

VolumeSummary volume_info(const std::filesystem::path& series, const std::vector<Chapter>& chapters) {
    return volume_info_in(DirSnapshot(series), chapters);
}

VolumeSummary volume_info_in(const DirSnapshot& series, const std::vector<Chapter>& chapters) {
    if (auto folders = volume_folders_in(series)) return VolumeSummary{std::uint32_t(folders->size()), false, false};

    std::vector<std::filesystem::path> archives;
    for (const auto& c : chapters)
        if (c.kind == ChapterKind::Archive) archives.push_back(c.path);
    // unique removes only neighbouring duplicates, so the sort has to come first. Chapters from
    // one archive share its path and count once.
    std::sort(archives.begin(), archives.end());
    archives.erase(std::unique(archives.begin(), archives.end()), archives.end());
    const auto g = std::uint32_t(archives.size());
    if (g == 0) return estimate(chapters.size());

    // A chapter with an inner part shows that an archive was split into chapters, so the archives
    // count as the volumes.
    if (std::any_of(chapters.begin(), chapters.end(), [](const Chapter& c) { return c.inner.has_value(); }))
        return VolumeSummary{g, false, false};

    // A label that reads as both a chapter and a volume counts as a chapter.
    std::size_t volume_like = std::count_if(chapters.begin(), chapters.end(), [](const Chapter& c) {
        return !is_chapter_like_name(c.label) && is_volume_like_name(c.label);
    });
    // Half is enough: 3 of 6 gives 6 >= 6 and the archives count as volumes, while 2 of 5 gives 4
    // < 5 and falls through to the estimate.
    if (2 * volume_like >= chapters.size()) return VolumeSummary{g, true, false};
    return estimate(chapters.size());
}

std::optional<std::vector<SeriesVolume>> series_volumes_impl(const std::filesystem::path& series) {
    if (path_kind(series) != EntryKind::Dir) return std::nullopt;
    auto listing = list_chapters_cached(series);
    if (listing->empty()) return std::nullopt;
    // An existing set of volume folders decides the matter: the archives are not tried, even if no
    // folder matches a chapter.
    if (auto folders = volume_folders(series)) return from_volume_folders(*folders, *listing);
    return from_archives(*listing);
}

void register_series_volumes_commands(CommandTable& table) {
    table.add("series_volumes", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return Answer(Json(series_volumes_impl(path)));
    });
}

}  // namespace kavrel::library
