/*
 * Lists what can be optimized under a folder and where an optimize run on a series should point.
 * optimize_units makes one unit per archive and one per folder of images, then marks a unit
 * optimized when a matching result already exists in one of four possible output folders, WebP or
 * AVIF, each in colour or grey. Nothing is remembered between calls: each answer is read from the
 * disk.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"
#include "library/walk.h"
#include "optimize/optimize.h"

namespace fs = std::filesystem;

namespace kavrel::optimize {

namespace {

// A file whose size can't be read counts as 0 bytes, so one bad file lowers a unit's total instead
// of failing the whole listing.
std::uint64_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// Regular files (links followed) directly in the folder; none when it can't be listed.
std::optional<std::uint64_t> regular_files_in(const fs::path& dir) {
    // A listing that breaks off midway still answers with the files counted so far; only a folder
    // that can't be opened gives none.
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::uint64_t n = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        if (fs::is_regular_file(it->path(), e2)) ++n;
    }
    return n;
}

}  // namespace

Result<std::vector<OptimizeUnit>> optimize_units(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return fail(fmt::format("Not a folder: {}", path.string()));
    std::vector<fs::path> images, archives;
    TRY(library::collect_images_recursive(path, images));
    TRY(library::collect_cbz_recursive(path, archives));
    // The output folder name depends on whether the tree holds any archive at all, so both
    // collections must be complete before the candidates are built.
    const fs::path base = optimize_output_base(path);
    std::vector<fs::path> candidates;
    for (auto [f, grey] : {std::pair{"webp", false}, {"avif", false}, {"webp", true}, {"avif", true}})
        candidates.push_back(base / optimize_output_dir_name(!archives.empty(), f, grey));

    std::vector<OptimizeUnit> units;
    for (const auto& a : archives) {
        OptimizeUnit u;
        u.key = optimize_unit_key(path, a, true);
        std::string stem = a.stem().native();
        u.label = !stem.empty() && is_valid_utf8(stem) ? stem : u.key;
        u.kind = "archive";
        u.files = 1;
        u.bytes = size_or_zero(a);
        // The path below the root is kept and only the extension changes: "a/b.cbr" is looked for
        // as "a/b.cbz" in each candidate.
        fs::path rel = a.lexically_relative(path);
        fs::path rel_cbz = replace_extension(rel.native(), "cbz");
        for (const auto& c : candidates) {
            std::error_code e2;
            if (fs::is_regular_file(c / rel_cbz, e2)) {
                u.optimized = true;
                break;
            }
        }
        units.push_back(std::move(u));
    }
    struct Group {
        std::uint64_t files = 0, bytes = 0;
    };
    // Images sharing a unit key add up in one group, so a group has at least one file.
    std::map<std::string, Group> groups;
    for (const auto& img : images) {
        auto& g = groups[optimize_unit_key(path, img, false)];
        g.files += 1;
        g.bytes += size_or_zero(img);
    }
    for (const auto& [key, g] : groups) {
        OptimizeUnit u;
        u.key = key;
        u.label = key == "." ? "Loose pages" : key;
        u.kind = "folder";
        u.files = g.files;
        u.bytes = g.bytes;
        for (const auto& c : candidates) {
            auto n = regular_files_in(key == "." ? c : c / key);
            // A partly written result does not count: with 20 source images, 19 output files leave
            // the unit open and 20 mark it optimized.
            if (n && *n >= g.files) {
                u.optimized = true;
                break;
            }
        }
        units.push_back(std::move(u));
    }
    // Labels without a number get the largest double and so sort after numbered ones, by label
    // among themselves.
    auto num = [](const OptimizeUnit& u) {
        return library::parse_num(u.label).value_or(std::numeric_limits<double>::max());
    };
    std::stable_sort(units.begin(), units.end(), [&](const OptimizeUnit& a, const OptimizeUnit& b) {
        double na = num(a), nb = num(b);
        if (na != nb) return na < nb;
        return a.label < b.label;
    });
    return units;
}

// Prefers the organized output folder and counts the volume files directly in it; without one, the
// series itself is the target, with 0 volumes.
OptimizeTarget optimize_target_blocking(const fs::path& series) {
    auto dir = library::organized_output_dir(series);
    if (!dir) return {utf8_lossy(series.native()), 0};
    std::uint64_t volumes = 0;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code e2;
            if (!fs::is_regular_file(it->path(), e2)) continue;
            std::string ext = library::ext_lower(it->path());
            if (ext == "cbz" || ext == "cbr" || ext == "pdf" || ext == "epub") ++volumes;
        }
    }
    return {utf8_lossy(dir->native()), volumes};
}

}  // namespace kavrel::optimize
