/*
 * Lists a chapter's pages as locations, in the order that page indices count. A chapter that is
 * not an archive is listed from its directory. An archive is first tried as a ZIP, whose image
 * entries are filtered by entry_in_chapter; if that yields nothing, its names come from the
 * archive cache.
 */
#include <algorithm>
#include <system_error>
#include <utility>

#include "archive/archive_format.h"
#include "library/names.h"
#include "lib/text.h"
#include "reader/archive_cache.h"
#include "reader/page_loc.h"
#include "reader/zip_pages.h"

namespace kavrel::reader {

namespace {

namespace fs = std::filesystem;

std::vector<PageLoc> folder_pages(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> kept;  // file name, path
    std::error_code ec;
    // An error while opening or advancing ends the loop, and the pages gathered so far are still
    // returned.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind_ec;
        if (!it->is_regular_file(kind_ec)) continue;
        std::string name = it->path().filename().native();
        if (!is_valid_utf8(name)) name.clear();
        if (library::is_image_name(name)) kept.emplace_back(it->path().filename().native(), it->path());
    }
    // Plain byte order: "10.jpg" comes before "2.jpg".
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PageLoc> pages;
    pages.reserve(kept.size());
    for (auto& [name, path] : kept) pages.emplace_back(loc::File{std::move(path)});
    return pages;
}

// Entries by central-directory index; empty when the file is not a ZIP archive we can read.
std::vector<PageLoc> zip_chapter_pages(const library::Chapter& chapter) {
    auto entries = zip_pages::image_entries(chapter.path);
    if (!entries) return {};
    std::optional<std::string_view> inner;
    if (chapter.inner) inner = *chapter.inner;
    std::vector<PageLoc> pages;
    for (const auto& entry : *entries)
        if (entry_in_chapter(entry.name, inner, chapter.root_images, chapter.numbered)) pages.emplace_back(entry);
    return pages;
}

}  // namespace

bool entry_in_chapter(std::string_view entry, std::optional<std::string_view> inner, bool root_images,
                      bool numbered) {
    // Without an inner name the whole archive is one chapter, so the flags do not matter.
    if (!inner) return true;
    bool in_folder = entry.find('/') != std::string_view::npos;
    if (numbered) {
        // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole entry is taken.
        std::string_view last = entry.substr(entry.rfind('/') + 1);
        if (is_valid_utf8(last) && last.size() >= 11 && last.starts_with("!0000_cover"))
            return root_images;
        // Only top-level entries are matched by prefix: with inner "12_", "12_01.jpg" belongs and
        // "13_01.jpg" does not. Covers were settled above, whatever folder they are in.
        if (in_folder) return root_images;
        return entry.starts_with(*inner);
    }
    // The slash must follow the inner name directly: with "Ch 1", "Ch 1/01.jpg" belongs and "Ch
    // 10/01.jpg" does not. The size test keeps the index in range.
    if (entry.size() > inner->size() && entry.starts_with(*inner) && entry[inner->size()] == '/') return true;
    if (in_folder) return false;
    return root_images;
}

std::vector<PageLoc> chapter_page_locs(const library::Chapter& chapter) {
    if (chapter.kind != library::ChapterKind::Archive) return folder_pages(chapter.path);
    if (auto pages = zip_chapter_pages(chapter); !pages.empty()) return pages;
    // Whatever the ZIP reader refused is tried by name with the front-to-back reader, but a chapter
    // cut out of a multi-chapter ZIP never is: it has no pages of its own there.
    if (chapter.inner || !archive::archive_format_for_path(chapter.path)) return {};
    auto names = archive_cache::image_names(chapter.path);
    std::vector<PageLoc> pages;
    pages.reserve(names->size());
    for (const auto& name : *names) pages.emplace_back(loc::Archive{name});
    return pages;
}

std::vector<std::vector<PageLoc>> chapters_page_locs(std::span<const library::Chapter> chapters) {
    std::vector<std::vector<PageLoc>> out;
    out.reserve(chapters.size());
    for (const auto& chapter : chapters) out.push_back(chapter_page_locs(chapter));
    return out;
}

}  // namespace kavrel::reader
