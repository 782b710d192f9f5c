/*
 * Builds the inspector's rows in two passes: the first collects the names of the root's visible
 * sub-folders, the second lists the chapters of each and, when there are some, adds warnings, size
 * and file types. The rows are then sorted by size. Two pool commands hand their root argument to
 * this builder and to library_bytes_impl.
 */
#include "library/insights.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>

#include "library/chapter_listing.h"
#include "lib/dir_reader.h"
#include "library/dir_size.h"
#include "library/float_text.h"
#include "library/io_error.h"
#include "library/output_dirs.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

// Chapter numbers within a thousandth of each other share a key.
std::int64_t duplicate_key(double x) {
    // 10.0004 becomes 10000, the same key as 10, while 10.0006 becomes 10001.
    double k = std::round(x * 1000);  // halves away from zero
    // A NaN fails both range tests below, so it has to be caught before the cast.
    if (std::isnan(k)) return 0;
    // Casting a double outside the range of int64 is undefined, so such values are clamped first.
    // As a double this literal is 2^63, the first value that no longer fits.
    if (k >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (k <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(k);
}

}  // namespace

std::vector<std::string> chapter_warnings(const std::vector<Chapter>& chapters) {
    std::vector<std::string> warnings;
    std::set<std::int64_t> seen;
    for (const auto& c : chapters) {
        // Unnumbered chapters stay out of the set, so they are not reported as duplicates of each
        // other.
        if (!c.num) {
            // insert reports false when the key is already there. The first chapter with a number
            // gives no warning, so three chapters numbered 5 give two.
            warnings.push_back(fmt::format("Unrecognized chapter name: {}", c.label));
        } else if (!seen.insert(duplicate_key(*c.num)).second) {
            warnings.push_back(fmt::format("Duplicate chapter number: {}", format_plain_number(*c.num)));
        }
    }
    return warnings;
}

Result<std::vector<InspectorSeries>> library_insights_impl(const std::filesystem::path& root) {
    if (root.empty() || path_kind(root) != EntryKind::Dir) return fail("Choose a library folder first");
    DirReader dir(root);
    if (!dir.ok()) return fail(io_error_text(errno));
    std::vector<std::string> names;
    dir.each([&](const char* name, size_t len, unsigned char d_type) {
        std::string_view n(name, len);
        if (n[0] == '.' || !is_valid_utf8(n) || is_generated_dir_name(n)) return true;
        if (dir.kind(name, d_type) == EntryKind::Dir) names.emplace_back(n);
        return true;
    });
    // The names are copied by now, so the root's reader is given up before the series folders are
    // walked.
    dir = DirReader();

    std::vector<InspectorSeries> rows;
    for (const auto& name : names) {
        const auto folder = root / name;
        auto chapters = list_chapters_impl(folder, true);
        // A sub-folder without chapters gets no row, and its size is not measured.
        if (chapters.empty()) continue;
        InspectorSeries row;
        row.warnings = chapter_warnings(chapters);
        if (!organized_output_formats(folder).empty()) row.warnings.push_back("Contains existing organized output");
        FormatCounts formats;
        row.bytes = dir_size_and_formats(folder, formats);
        row.title = name;
        row.path = utf8_lossy(folder.native());
        row.chapters = chapters.size();
        row.formats.assign(formats.begin(), formats.end());
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const InspectorSeries& a, const InspectorSeries& b) { return a.bytes > b.bytes; });
    return rows;
}

void register_insights_commands(CommandTable& table) {
    table.add("library_insights", RunMode::Pool, [](const Args& a) -> Outcome {
        auto root = TRY(a.get<std::string>("root"));
        return answer(library_insights_impl(root));
    });
    table.add("library_bytes", RunMode::Pool, [](const Args& a) -> Outcome {
        auto root = TRY(a.get<std::string>("root"));
        return answer(library_bytes_impl(root));
    });
}

}  // namespace kavrel::library
