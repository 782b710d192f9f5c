/*
 * Finds the series folders under a library root that hold chapters, and decides whether volumes
 * belong in a series folder itself. Both answers come from the folder contents at the time of the
 * call.
 */
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "library/chapter_listing.h"
#include "library/io_error.h"
#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"
#include "organize/organize.h"
#include "organize/output_file.h"

namespace kavrel::organize {

namespace fs = std::filesystem;

Result<std::vector<OrganizeCandidate>> organize_candidates_for(const std::string& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return fail(fmt::format("Not a folder: {}", root));
    fs::directory_iterator it(root, ec);
    if (ec) return fail(library::io_error_text(ec));
    std::vector<std::pair<std::string, OrganizeCandidate>> found;  // sort key, candidate
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind_ec;
        if (!it->is_directory(kind_ec)) continue;
        std::string name = it->path().filename().native();
        if (name.empty() || !is_valid_utf8(name) || name.starts_with('.')) continue;
        // Output folders and folders named like chapters are not series of their own, so they are
        // dropped before the costlier chapter listing.
        if (library::is_generated_dir_name(name) || library::is_chapter_like_name(name)) continue;
        fs::path folder = fs::path(root) / name;
        auto chapters = library::list_chapters_impl(folder, true);
        if (chapters.empty()) continue;
        found.emplace_back(unicode_lower(name),
                           OrganizeCandidate{name, path_text(folder), chapters.size(),
                                             !library::organized_output_formats(folder).empty()});
    }
    // Sorting on the lower-cased name puts "alpha" before "Beta"; names that differ only in case
    // keep their listing order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OrganizeCandidate> out;
    out.reserve(found.size());
    for (auto& [key, c] : found) out.push_back(std::move(c));
    return out;
}

// Existing output makes the root harder to choose: then it takes both the preference and volumes
// already there. Without output either one is enough, so prefer_root false with volumes in the
// root gives true.
bool volumes_in_root_for(const std::filesystem::path& series, OutputFormat format, bool prefer_root) {
    const bool has_output = library::directory_has_volume_files(series / format.output_dir_name());
    const bool root_has_volumes = !library::root_volume_formats(series).empty();
    return has_output ? prefer_root && root_has_volumes : prefer_root || root_has_volumes;
}

}  // namespace kavrel::organize
