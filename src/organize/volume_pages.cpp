/*
 * Gathers the pages of a volume's chapters into one ordered list, names them as output entries and
 * delivers them to a writer. collect_volume_pages fixes the order and ties each page to its
 * chapter's index; for_each later reads the pages in that order. A page that cannot be read is
 * left out of the delivery without an error.
 */
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "archive/zip_archive.h"
#include "lib/text.h"
#include "organize/organize.h"

namespace kavrel::organize {

namespace {

// The last component of an archive entry name; "page" when there is none.
std::string own_name(std::string_view entry) {
    while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string_view last = entry.substr(entry.rfind('/') + 1);
    if (last.empty() || !is_valid_utf8(last)) return "page";
    return std::string(last);
}

// The name the page layer gives a file or a non-ZIP entry when it reads it.
std::string read_name(std::string_view last) {
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "page";
    return std::string(last);
}

}  // namespace

VolumePages collect_volume_pages(std::span<const library::Chapter> chapters, const PercentFn& percent) {
    std::vector<VolumePage> pages;
    const std::size_t c = chapters.size();
    for (std::size_t k = 0; k < c; ++k) {
        auto locs = reader::chapter_page_locs(chapters[k]);
        // Pages of RAR and 7z chapters go by their own file names, whatever folder holds them.
        if (!locs.empty() && std::holds_alternative<reader::loc::Archive>(locs.front())) {
            // Only the first location was tested, and std::get throws on another kind, so the
            // locations of one chapter must all be of the Archive kind. Pages with equal names
            // keep the order they came in.
            std::stable_sort(locs.begin(), locs.end(), [](const reader::PageLoc& a, const reader::PageLoc& b) {
                return own_name(std::get<reader::loc::Archive>(a).name) < own_name(std::get<reader::loc::Archive>(b).name);
            });
        }
        for (auto& loc : locs) pages.push_back(VolumePage{k, std::move(loc)});
        // Collecting covers 5 to 30 percent; four chapters report 11, 17, 23 and 30.
        if (percent) percent(5 + 25 * (k + 1) / c);
    }
    return VolumePages({chapters.begin(), chapters.end()}, std::move(pages));
}

// Numbers count all pages, as if each one could be read: the first page "a.jpg" of the first
// chapter is "001_0001_a.jpg". Once for_each skips a page, its later numbers are lower than these.
std::vector<std::string> VolumePages::entry_names() const {
    std::vector<std::string> names;
    names.reserve(pages_.size());
    for (const VolumePage& p : pages_) {
        std::string own;
        if (const auto* file = std::get_if<reader::loc::File>(&p.loc)) own = read_name(file->path.filename().native());
        else if (const auto* zip = std::get_if<reader::loc::ZipEntry>(&p.loc)) own = own_name(zip->name);
        else own = read_name(own_name(std::get<reader::loc::Archive>(p.loc).name));
        names.push_back(fmt::format("{:03}_{:04}_{}", p.chapter + 1, names.size() + 1, own));
    }
    return names;
}

Status VolumePages::for_each(const PageFn& page, const std::function<void(std::size_t)>& step) const {
    // The ZIP archive of the chapter being read stays open across its pages.
    std::optional<archive::ZipArchive> zip;
    std::size_t zip_chapter = SIZE_MAX;
    // The count is kept in the object and outlives the call, even one that ends early. Each call
    // restarts it, so calls on the same object must not overlap.
    std::size_t& number = delivered_;
    number = 0;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const VolumePage& p = pages_[i];
        const library::Chapter& chapter = chapters_[p.chapter];
        std::optional<reader::Page> read;
        if (const auto* entry = std::get_if<reader::loc::ZipEntry>(&p.loc)) {
            if (zip_chapter != p.chapter) {
                zip.reset();
                if (auto za = archive::ZipArchive::open(chapter.path)) zip.emplace(std::move(*za));
                // Set even when opening failed, so the chapter's other pages are skipped without
                // trying the archive again.
                zip_chapter = p.chapter;
            }
            if (zip) {
                if (auto bytes = zip->read(entry->index)) read = reader::Page{own_name(entry->name), std::move(*bytes)};
            }
        } else {
            read = reader::read_page_loc(chapter, p.loc);
        }
        if (read) {
            ++number;
            TRY(page(fmt::format("{:03}_{:04}_{}", p.chapter + 1, number, read->name), read->bytes));
        }
        // Runs for unreadable pages too, so progress still reaches the end. An error from the page
        // callback returns before this.
        if (step) step(i);
    }
    return {};
}

}  // namespace kavrel::organize
