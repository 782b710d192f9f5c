/*
 * Finds covers for the volumes of a series and inserts them into its organized CBZ files. The
 * folder, its organized output and the numbered volumes are checked before the cover lookup, so
 * each missing piece ends the run early with its own message. resolve_volume_covers shares the
 * lookup but takes the volume numbers from its caller and returns what cover_urls makes of the
 * result.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "lib/event_sink.h"
#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"
#include "mangadex/mangadex.h"
#include "organize/organize.h"

namespace kavrel::mangadex {

namespace fs = std::filesystem;

namespace {

// Converting a double outside the target range is undefined behaviour, so NaN and both ends are
// handled first. The upper literal rounds to 2^63, which is why the test includes equality.
// Fractions are cut off: 2.5 becomes 2.
std::int64_t saturate_to_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(v);
}

// The series folder's own name; "series" when the path ends in none or it is not UTF-8.
std::string folder_name(const fs::path& series) {
    // A trailing "/" would make filename() empty and "/." would make it ".", so both are peeled
    // off in turn: "/manga/Rin/./" ends as "/manga/Rin".
    std::string s = series.native();
    for (;;) {
        if (s.size() > 1 && s.back() == '/') s.pop_back();
        else if (s.size() > 2 && s.ends_with("/.")) s.resize(s.size() - 2);
        else break;
    }
    std::string name = fs::path(s).filename().native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "series";
    return name;
}

// The numbered CBZ files directly in the folder, by volume number (stable).
VolumeList numbered_cbz_files(const fs::path& folder) {
    VolumeList out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // An unreadable folder gives an empty list, and an error midway ends the scan with the files
    // found so far.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code file_ec;
        if (!it->is_regular_file(file_ec) || library::ext_lower(it->path()) != "cbz") continue;
        std::string name = it->path().filename().native();
        if (!is_valid_utf8(name)) name.clear();
        // A volume marker in the name takes precedence over a plain number; files with neither are
        // left out.
        auto number = library::marker_volume_num(name);
        if (!number) number = library::parse_num(name);
        if (!number) continue;
        out.emplace_back(saturate_to_i64(*number), it->path());
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace

Result<CoverBakeResult> add_volume_covers(const fs::path& series, const std::string& title) {
    std::error_code ec;
    if (!fs::is_directory(series, ec)) return fail(fmt::format("Not a folder: {}", series.string()));
    auto folder = library::organized_output_dir(series);
    if (!folder) return fail("This series has no organized .cbz volumes yet — organize it into volumes first.");
    VolumeList volumes = numbered_cbz_files(*folder);
    if (volumes.empty()) return fail("No .cbz volumes found to add covers to (covers can only be baked into .cbz).");

    std::vector<std::string> names;
    if (auto t = trim_unicode_ws(title); !t.empty()) names.emplace_back(t);
    std::string own = folder_name(series);
    std::string_view own_trimmed = trim_unicode_ws(own);
    // The folder name is a second candidate after the given title, left out when the two differ
    // only in ASCII case.
    if (!own_trimmed.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
            return ascii_iequals(n, own_trimmed);
        }))
        names.push_back(own);

    std::set<std::int64_t> wanted;
    for (const auto& [number, path] : volumes) wanted.insert(number);
    // The set is sorted and not empty here, so its last element is the highest volume: 5 for
    // volumes 1, 2 and 5.
    CoverMap covers = resolve_covers(names, wanted, *wanted.rbegin());
    if (covers.empty()) return fail("Couldn't match this series on MangaDex to fetch its covers.");

    auto added = insert_covers(covers, volumes, [](std::uint64_t done, std::uint64_t total) {
        emit_event("organize:progress", Json(organize::OrganizeProgress{done, total, "Adding covers…"}));
    });
    return CoverBakeResult{added.size(), volumes.size()};
}

std::vector<std::pair<std::int64_t, std::string>> resolve_volume_covers(const std::string& series_name,
                                                                        const std::vector<std::int64_t>& vols,
                                                                        std::int64_t vol_count) {
    std::set<std::int64_t> wanted(vols.begin(), vols.end());
    if (wanted.empty()) return {};
    return cover_urls(resolve_covers({series_name}, wanted, vol_count));
}

}  // namespace kavrel::mangadex
