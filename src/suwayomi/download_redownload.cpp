/*
 * Works out the names a repeated download would use for its chapter folders and volume files,
 * without creating anything. Each name is built from the sanitized series name or chapter label,
 * then passed through copy_stem, which tests it against what is on disk now.
 */
#include <fmt/format.h>

#include "library/names.h"
#include "suwayomi/download.h"
#include "suwayomi/download_names.h"

namespace kavrel::suwayomi {

namespace fs = std::filesystem;

RedownloadNames redownload_names(const fs::path& library_root, const std::string& series_name,
                                 const std::vector<double>& chapters, const std::vector<std::int64_t>& volumes,
                                 organize::OutputFormat format, const std::optional<std::string>& name_template,
                                 bool volumes_in_root) {
    const std::string safe_name = sanitize_folder(series_name);
    const fs::path series = library_root / safe_name;
    RedownloadNames out;
    const TakenFn chapter_taken = raw_copy_folder(series);
    // With "Chapter 0012" present in the series folder or in "chapters", chapter 12 gets "Chapter
    // 0012 (2)".
    for (double x : chapters) out.chapters.push_back(copy_stem(sanitize_folder(chapter_folder_label(x)), chapter_taken));

    const fs::path out_dir =
        organize::volumes_in_root_for(series, format, volumes_in_root) ? series : series / format.output_dir_name();
    const std::string ext(format.text());
    // The extension is added for the test only, so a copy number lands before it, as in "name
    // (2).cbz".
    const TakenFn volume_taken = [&](const std::string& stem) {
        return path_taken(out_dir / fmt::format("{}.{}", stem, ext));
    };
    const std::string slug = library::slugify(safe_name);
    for (std::int64_t v : volumes) {
        const std::string label = fmt::format("{:02}", v);
        const std::string stem = organize::volume_file_stem(name_template, safe_name, slug, label);
        out.volumes.push_back(fmt::format("{}.{}", copy_stem(stem, volume_taken), ext));
    }
    return out;
}

}  // namespace kavrel::suwayomi
