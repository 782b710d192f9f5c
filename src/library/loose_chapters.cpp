/*
 * Scans the direct entries of a folder for a loose chapter, and runs that scan on the series
 * folders under the given roots. The visitors answer true to go on, so the first find ends the
 * scan of a series, while the walk over a root continues.
 */
#include "library/loose_chapters.h"

#include "lib/dir_reader.h"
#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {
// The empty test comes first, because n[0] needs at least one character.
bool visible_utf8_name(std::string_view n) { return !n.empty() && n[0] != '.' && is_valid_utf8(n); }
}  // namespace

bool has_loose_chapters(const std::filesystem::path& folder) {
    DirReader dir(folder);
    bool found = false;
    dir.each([&](const char* name, size_t len, unsigned char d_type) {
        std::string_view n(name, len);
        if (!visible_utf8_name(n)) return true;
        if (dir.kind(name, d_type) == EntryKind::Dir) {
            found = !is_generated_dir_name(n);  // a sub-folder counts whatever it holds
        } else {
            std::string_view ext = name_extension(n);
            // An archive counts only when marker_volume_num finds no volume in its name; files
            // that are neither image nor archive are passed over.
            if (is_image_name(n)) found = true;
            else if (is_archive_ext(ext)) found = !marker_volume_num(n);
        }
        return !found;
    });
    return found;
}

std::vector<std::string> loose_chapter_series(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (const auto& root : roots) {
        DirReader dir(root);
        dir.each([&](const char* name, size_t len, unsigned char d_type) {
            std::string_view n(name, len);
            if (!visible_utf8_name(n) || is_generated_dir_name(n) || dir.kind(name, d_type) != EntryKind::Dir)
                return true;
            auto series = std::filesystem::path(root) / n;
            if (has_loose_chapters(series)) out.push_back(series.string());
            return true;
        });
    }
    return out;
}

}  // namespace kavrel::library
