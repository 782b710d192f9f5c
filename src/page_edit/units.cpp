/*
 * Groups a series' chapters into edit units and describes the pages of one unit. units_impl joins
 * listing entries that share a path, and the indices it hands out are what collect_unit and
 * info_impl take back. collect_unit resolves those indices to unique source pages, and info_impl
 * adds the signature, sizes and asset addresses to them. Chapter indices are positions in the
 * cached listing, so they have a meaning only against the same listing.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "library/flows_path.h"
#include "library/listing_cache.h"
#include "library/names.h"
#include "lib/text.h"
#include "page_edit/sources.h"
#include "page_edit/unit.h"
#include "reader/page_loc.h"
#include "reader/reader_scheme.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;

bool same_path(const fs::path& a, const fs::path& b) { return a.compare(b) == 0; }

namespace {

Result<library::ChapterList> listing_of(const fs::path& series) {
    std::error_code ec;
    if (!fs::is_directory(series, ec)) return fail(fmt::format("Not a folder: {}", series.string()));
    return library::list_chapters_cached(series);
}

// A chapter with inner set is named after its archive, as the unit may span several such chapters:
// "Vol 1.cbz" gives "Vol 1". A stem that is not valid UTF-8 falls back to the chapter's own label.
std::string unit_label(const library::Chapter& c) {
    if (c.kind == library::ChapterKind::Loose) return "Loose pages";
    if (c.inner) {
        auto stem = c.path.stem().string();
        if (is_valid_utf8(stem)) return stem;
    }
    return c.label;
}

}  // namespace

Result<std::vector<PageEditUnit>> units_impl(const fs::path& series) {
    auto chapters = TRY(listing_of(series));
    std::vector<PageEditUnit> units;
    // Runs parallel to units: the position of a path here is the position of its unit. Listing
    // paths a, b, a give the units {0, 2} and {1}, in order of first appearance.
    std::vector<fs::path> unit_paths;
    for (std::size_t i = 0; i < chapters->size(); ++i) {
        const auto& c = (*chapters)[i];
        auto found = std::find_if(unit_paths.begin(), unit_paths.end(), [&](const fs::path& p) { return same_path(p, c.path); });
        if (found != unit_paths.end()) {
            units[std::size_t(found - unit_paths.begin())].indices.push_back(i);
            continue;
        }
        PageEditUnit u;
        u.label = unit_label(c);
        u.indices = {i};
        u.thumb = reader::reader_asset_url(series.string(), i, 0) + reader::chapter_thumb_suffix();
        u.convert = c.kind == library::ChapterKind::Archive && !library::is_zip_archive(c.path);
        units.push_back(std::move(u));
        unit_paths.push_back(c.path);
    }
    return units;
}

Result<CollectedUnit> collect_unit(const fs::path& series, const std::vector<std::uint64_t>& indices) {
    auto chapters = TRY(listing_of(series));
    std::vector<std::uint64_t> wanted;
    for (auto i : indices)
        if (i < chapters->size()) wanted.push_back(i);
    // Sorting and removing repeats makes the result independent of the order asked for. With three
    // chapters, {5, 2, 0, 2} becomes {0, 2}; the 5 was dropped above as out of range.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty()) return fail("Nothing to edit here");

    CollectedUnit unit;
    // A page reachable through two chapters is kept once, under the lower chapter index.
    std::set<std::pair<fs::path, std::string>> seen;
    for (auto c : wanted) {
        const auto& chapter = (*chapters)[c];
        unit.chapters.push_back(chapter.label);
        auto locs = reader::chapter_page_locs(chapter);
        for (std::size_t p = 0; p < locs.size(); ++p) {
            UnitPage page;
            page.chapter = c;
            page.page = p;
            if (auto* f = std::get_if<reader::loc::File>(&locs[p])) {
                // An image file belongs to its folder, so the folder is the unit of change for
                // signatures and writing, and the full path goes into entry.
                page.file = f->path.parent_path();
                page.entry = library::path_text(f->path);
            } else if (auto* z = std::get_if<reader::loc::ZipEntry>(&locs[p])) {
                page.file = chapter.path;
                page.entry = z->name;
                page.zip_index = z->index;
                page.in_archive = true;
            } else {
                // The remaining kind is an archive entry read by name; a single one is enough to
                // set the conversion note for the unit.
                page.file = chapter.path;
                page.entry = std::get<reader::loc::Archive>(locs[p]).name;
                page.zip_index = NOT_ZIP;
                page.in_archive = true;
                unit.note = CONVERT_NOTE;
            }
            // A skipped duplicate still uses up its position, so page.page stays the index in the
            // chapter's own list and asset addresses built from it remain right.
            if (!seen.emplace(page.file, page.entry).second) continue;
            unit.pages.push_back(std::move(page));
        }
    }
    if (unit.pages.empty()) return fail("No pages found");
    return unit;
}

Result<PageEditInfo> info_impl(const fs::path& series, const std::vector<std::uint64_t>& indices) {
    auto unit = TRY(collect_unit(series, indices));
    PageEditInfo info;
    // Taken first because the page addresses below carry it: changed files give new addresses, so
    // images cached under the old ones are not reused.
    info.sig = unit_sig(unit.pages);
    ZipCache zips;
    std::vector<std::uint64_t> met;
    for (std::size_t id = 0; id < unit.pages.size(); ++id) {
        const auto& p = unit.pages[id];
        if (std::find(met.begin(), met.end(), p.chapter) == met.end()) {
            met.push_back(p.chapter);
            // Only archives lose their extension. A folder named "Vol 1.5" must keep its full
            // name, which stem() would cut to "Vol 1".
            auto name = p.in_archive ? p.file.stem() : p.file.filename();
            auto text = name.string();
            info.chapterFiles.push_back(is_valid_utf8(text) ? text : "");
        }
        EditPageInfo e;
        e.id = id;
        // The place in chapterFiles, not the listing index. The last chapter met is the current
        // one because collect_unit returns pages grouped by ascending chapter.
        e.chapter = met.size() - 1;
        e.chapterIndex = p.chapter;
        e.pageIndex = p.page;
        auto size = page_size(p, zips);
        e.width = size.width;
        e.height = size.height;
        // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
        // name. "ch1/001.jpg" gives "001.jpg".
        auto last = p.entry.substr(p.entry.find_last_of('/') + 1);
        e.name = last.empty() || !is_valid_utf8(last) ? "page" : last;
        auto url = reader::reader_asset_url(series.string(), p.chapter, p.page);
        e.thumb = url + reader::page_thumb_suffix(info.sig);
        e.src = url + "&v=" + info.sig;
        info.pages.push_back(std::move(e));
    }
    info.chapters = std::move(unit.chapters);
    info.note = unit.note.value_or("");
    return info;
}

std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> zip_positions(
    const std::vector<library::Chapter>& chapters, const fs::path& archive) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::size_t c = 0; c < chapters.size(); ++c) {
        if (!same_path(chapters[c].path, archive)) continue;
        auto locs = reader::chapter_page_locs(chapters[c]);
        // emplace leaves an existing key alone, so a name met again keeps its earliest chapter and
        // page. Other kinds of page add nothing.
        for (std::size_t p = 0; p < locs.size(); ++p)
            if (auto* z = std::get_if<reader::loc::ZipEntry>(&locs[p])) out.emplace(z->name, std::pair{c, p});
    }
    return out;
}

}  // namespace kavrel::page_edit
