/*
 * Works out where each old page and chapter ends up after an edit, so that stored positions can
 * follow. plan_remap gives every page of the unit a provisional place: a target and an index
 * within it. finish_remap must run once the new files are in place, because it lists the series
 * again and turns those targets into chapter numbers. It also stores the reverse tables in the
 * edit's manifest for undo.
 */
#include <fmt/format.h>

#include <map>

#include "library/chapter_listing.h"
#include "page_edit/apply.h"
#include "page_edit/backup.h"
#include "page_edit/page_edit.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;

// Entry k of targets says where assign k is written, so targets must be at least as long as
// assigns. Indexes count written pages per target in assign order: if page 0 is written as two
// halves and page 1 follows in the same target, the halves take 0 and 1, so page 0 maps to 0 and
// page 1 to 2.
std::vector<Provisional> plan_remap(const std::vector<Target>& targets, const std::vector<Assign>& assigns,
                                    const std::vector<UnitPage>& pages, const std::vector<std::uint64_t>& uses) {
    (void)uses;
    std::vector<std::pair<Target, std::uint64_t>> counters;
    std::vector<std::optional<std::pair<Target, std::uint64_t>>> place(pages.size());
    for (std::size_t k = 0; k < assigns.size(); ++k) {
        auto it = std::find_if(counters.begin(), counters.end(), [&](const auto& c) { return c.first == targets[k]; });
        if (it == counters.end()) it = counters.insert(counters.end(), {targets[k], 0});
        auto index = it->second++;
        // A page kept as two halves stands at its first half.
        if (!place[assigns[k].source]) place[assigns[k].source] = std::pair{targets[k], index};
    }
    std::vector<Provisional> out(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto at = place[i];
        // A deleted page points where the reader lands: the next kept page, else the last one.
        for (std::size_t j = i + 1; !at && j < pages.size(); ++j) at = place[j];
        // Reached when no later page was kept. If nothing was kept at all, the target and index
        // stay at their defaults.
        for (std::size_t j = i; !at && j-- > 0;) at = place[j];
        out[i].chapter = pages[i].chapter;
        out[i].page = pages[i].page;
        if (at) {
            out[i].target = at->first;
            out[i].index = at->second;
        }
    }
    return out;
}

namespace {

bool listed(const std::vector<fs::path>& list, const fs::path& p) {
    return std::any_of(list.begin(), list.end(), [&](const auto& c) { return same_path(c, p); });
}

// A converted archive is now listed under its new extension, so "03.cbr" must be looked up as
// "03.cbz". Other paths come back unchanged.
fs::path after_conversion(const fs::path& p, const std::vector<fs::path>& converted) {
    return listed(converted, p) ? fs::path(p).replace_extension("cbz") : p;
}

}  // namespace

RemapOut finish_remap(const fs::path& series, const OldListing& old_listing, const std::vector<Provisional>& provisional,
                      const std::vector<Assign>& assigns, const std::vector<UnitPage>& pages,
                      const std::vector<std::uint64_t>& uses, const std::vector<NewVolume>& volumes,
                      const std::vector<fs::path>& converted, const std::string& undo_id) {
    RemapOut out;
    auto listing = library::list_chapters_impl(series, true);
    // The key needs the inner part as well as the path, since one archive can hold several listed
    // chapters.
    std::map<std::pair<std::string, std::optional<std::string>>, std::uint64_t> index;
    for (std::size_t i = 0; i < listing.size(); ++i) index[{listing[i].path.string(), listing[i].inner}] = i;

    std::map<std::uint64_t, std::uint64_t> chapter_to;
    for (std::size_t o = 0; o < old_listing.size(); ++o) {
        auto path = after_conversion(old_listing[o].first, converted);
        auto it = index.find({path.string(), old_listing[o].second});
        // A chapter no longer listed gets no entry. If the middle one of three is gone, the map
        // holds 0 to 0 and 2 to 1.
        if (it == index.end()) continue;
        out.chapter_map.push_back({o, it->second});
        chapter_to[o] = it->second;
    }

    std::map<std::uint64_t, std::uint64_t> volume_to;
    for (std::size_t v = 0; v < volumes.size(); ++v) {
        auto it = index.find({volumes[v].path.string(), std::nullopt});
        if (it == index.end()) continue;
        auto n = it->second;
        volume_to[v] = n;
        // The first page written to the volume decides which file it came from. That file's first
        // listing entry is compared with the volume's own position, and a lower position for the
        // volume gives the warning.
        auto first = std::find_if(assigns.begin(), assigns.end(),
                                  [&](const Assign& a) { return same_path(a.target, volumes[v].path); });
        if (first == assigns.end()) continue;
        auto from = after_conversion(pages[first->source].file, converted);
        for (std::size_t m = 0; m < listing.size(); ++m) {
            if (!same_path(listing[m].path, from)) continue;
            if (n < m)
                out.warnings.push_back(fmt::format(
                    "“{}” sorts before the volume it came from, so it reads first. Rename it so it sorts after (e.g. "
                    "add a letter after the number: 01a).",
                    volumes[v].name));
            break;
        }
    }

    for (std::size_t i = 0; i < provisional.size(); ++i) {
        const auto& p = provisional[i];
        // The meaning of n depends on the target: an old chapter number, or a position in volumes
        // when the volume flag is set. An old chapter that is no longer listed keeps its old
        // number.
        std::uint64_t chapter = p.target.n;
        if (!p.target.volume) {
            if (auto it = chapter_to.find(p.target.n); it != chapter_to.end()) chapter = it->second;
        } else if (auto it = volume_to.find(p.target.n); it != volume_to.end()) {
            chapter = it->second;
        } else {
            // A volume the listing passes over: its pages count as still in their own chapter.
            auto own = chapter_to.find(pages[i].chapter);
            chapter = own != chapter_to.end() ? own->second : pages[i].chapter;
        }
        // Each row reads old chapter, old page, new chapter, new page.
        out.remap.push_back({p.chapter, p.page, chapter, p.index});
    }

    if (auto dir = root()) {
        auto folder = *dir / undo_id;
        if (auto m = read_manifest(folder)) {
            m->unremap.clear();
            for (std::size_t i = 0; i < out.remap.size(); ++i)
                if (uses[i] != 0) {
                    const auto& r = out.remap[i];
                    m->unremap.push_back({r[2], r[3], r[0], r[1]});
                }
            m->unchapter_map.clear();
            for (const auto& [o, nn] : out.chapter_map) m->unchapter_map.push_back({nn, o});
            (void)write_manifest(folder, *m);  // an undo without the tables still restores the files
        }
    }
    return out;
}

}  // namespace kavrel::page_edit
