/*
 * Turns one series folder into a scan record. The path is checked to be a folder and its name to
 * be usable, then a single snapshot of the folder feeds the chapter listing, the volume summary,
 * the signature and the organized formats. Failure is kept for a path that is not a folder; a
 * folder that is merely not a series gives success with no record.
 */
#include <fmt/format.h>

#include "library/chapter_listing.h"
#include "lib/dir_reader.h"
#include "library/listing_cache.h"
#include "library/names.h"
#include "library/output_dirs.h"
#include "library/output_dirs_snapshot.h"
#include "library/series_snapshot.h"
#include "library/path_key.h"
#include "library/scan_record.h"
#include "library/series_volumes.h"
#include "library/shallow_scan.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

std::vector<Chapter> list_for_scan(const DirSnapshot& folder, bool shallow, bool& pending) {
    // A full listing leaves pending untouched, so the caller's false stands.
    if (!shallow) return list_chapters_in(folder, true);
    // The scope works through per-thread flags, so it has to be alive on this thread while the
    // listing runs.
    ShallowScanScope scope;
    auto chapters = list_chapters_in(folder, true);
    pending = scope.saw_expandable();
    return chapters;
}

}  // namespace

std::string last_component_text(const std::filesystem::path& path) {
    const std::string key = path_key(path);
    auto slash = key.rfind('/');
    // For the key "/lib/One" the slash is at 4 and the name is "One"; a key without a slash is the
    // name itself.
    std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    return is_valid_utf8(name) ? name : std::string();
}

std::optional<ScannedSeries> series_record(const std::filesystem::path& folder, const std::string& name,
                                           std::string path_text, bool shallow) {
    // One read of the series folder serves the listing, the volume count, the signature and the
    // organized formats.
    const DirSnapshot snapshot(folder);
    bool pending = false;
    auto chapters = list_for_scan(snapshot, shallow, pending);
    // Leaves before the volume and signature work, which a folder without chapters does not need.
    if (chapters.empty()) return std::nullopt;
    const VolumeSummary vols = volume_info_in(snapshot, chapters);
    const DirSignature sig = dir_stat_in(snapshot);
    ScannedSeries s;
    s.id = slugify(name);
    s.title = name;
    s.path = std::move(path_text);
    s.chapters = chapters.size();
    s.vols = vols.count;
    s.volume_archives = vols.volume_archives;
    s.volumes_estimated = vols.volumes_estimated;
    s.organized_formats = organized_output_formats_in(snapshot);
    s.chapters_pending = pending;
    s.mtime = sig.newest_mtime;
    s.entries = sig.entry_count;
    return s;
}

Result<std::optional<ScannedSeries>> scan_folder(const std::string& path, bool shallow) {
    if (path_kind(path) != EntryKind::Dir) return fail(fmt::format("Not a folder: {}", path));
    const std::string name = last_component_text(path);
    // Hidden folders and names that are not UTF-8 are passed over without an error. The empty test
    // comes first, so name[0] is a real character.
    if (name.empty() || name[0] == '.') return std::nullopt;
    return series_record(path, name, path, shallow);
}

Result<std::optional<ScannedSeries>> scan_series_impl(const std::string& path) { return scan_folder(path, false); }

}  // namespace kavrel::library
