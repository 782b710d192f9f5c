// The duplicate scan: digests of every page, difference hashes of every distinct digest, groups of
// byte-identical and look-alike pages with their thumbnails.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <map>
#include <numeric>

#include "image/image.h"
#include "lib/cancel_flags.h"
#include "library/chapter_listing.h"
#include "lib/text.h"
#include "optimize/dedup.h"
#include "optimize/optimize.h"

namespace kavrel::optimize {

namespace {

namespace fs = std::filesystem;

// Indices into the chapter list and its page lists. Positions are built chapter by chapter and
// page by page, so a smaller position index is an earlier page.
struct Position {
    std::size_t chapter = 0;
    std::size_t page = 0;
};

// Polled at the start of each hashing step, so a page already being read is finished before its
// worker stops.
bool cancelled() { return DEDUP_CANCEL.load(); }

// Carries the totals but no groups; the final `true` marks it cancelled, which keeps
// scan_series_duplicates from remembering it.
DuplicateReport cancelled_report(std::uint64_t pages, std::uint64_t chapters) {
    return DuplicateReport{{}, pages, chapters, true};
}

// Union-find over digest group numbers; joining makes the root of `a` a child of the root of `b`.
struct Components {
    // An element that is its own parent is a root; at the start each group is alone.
    std::vector<std::size_t> parent;
    explicit Components(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    // Two walks: the first finds the root, the second hangs each element passed directly under it,
    // which keeps later lookups short. It changes `parent` even though it only looks something up,
    // so it must not run on several threads at once.
    std::size_t find(std::size_t x) {
        std::size_t root = x;
        while (parent[root] != root) root = parent[root];
        while (parent[x] != root) x = std::exchange(parent[x], root);
        return root;
    }
    void join(std::size_t a, std::size_t b) {
        std::size_t ra = find(a), rb = find(b);
        if (ra != rb) parent[ra] = rb;
    }
};

}  // namespace

// Works in stages: list the pages, digest them in parallel, group equal digests, optionally join
// groups whose difference hashes are close, then fill in page details and thumbnails in parallel.
// Grouping runs on one thread between the parallel loops, so its order does not depend on which
// worker finished first.
Result<DuplicateReport> scan_series_duplicates_impl(const DedupProgressFn& progress, const std::string& path, bool exact,
                                                    bool similar, std::uint32_t threshold) {
    // With the error_code form, a path that is missing or cannot be examined reads as "not a
    // folder" instead of throwing.
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return fail(fmt::format("Not a folder: {}", path));
    if (!exact && !similar) return fail("Choose exact matches, similar images, or both.");

    const std::vector<library::Chapter> chapters = library::list_chapters_impl(path, false);
    const auto locs = reader::chapters_page_locs(chapters);
    std::vector<Position> positions;
    for (std::size_t c = 0; c < chapters.size(); ++c)
        for (std::size_t p = 0; p < locs[c].size(); ++p) positions.push_back({c, p});
    if (positions.empty()) return fail("No image pages found in this series.");
    const std::uint64_t total = positions.size();
    const std::uint64_t chapter_count = chapters.size();
    auto loc_of = [&](const Position& at) -> const reader::PageLoc& { return locs[at.chapter][at.page]; };

    // Hashing pass: one page in memory per worker at a time.
    std::vector<std::optional<Sha256>> digests(positions.size());
    std::atomic<std::uint64_t> read_count{0};
    tbb::parallel_for(std::size_t(0), positions.size(), [&](std::size_t i) {
        if (cancelled()) return;
        // Called from several workers at once, so the callback must cope with that, and counts may
        // arrive out of order.
        progress(read_count.fetch_add(1) + 1, total, "Reading pages");
        const Position& at = positions[i];
        const library::Chapter& chapter = chapters[at.chapter];
        // The signature is the cache key. Without one the page is still read and digested, but
        // nothing is cached.
        auto signature = reader::loc_signature(chapter.path, loc_of(at));
        if (signature) {
            if (auto hit = dedup_cache_get(*signature)) {
                digests[i] = hit->sha;
                return;
            }
        }
        auto page = reader::read_page_loc(chapter, loc_of(at));
        // An unreadable page joins no group, yet it still counts in the reported total.
        if (!page) return;
        Sha256 sha = sha256_of(page->bytes);
        if (signature) dedup_cache_insert(*signature, sha);
        digests[i] = sha;
    });
    // Workers merely return on cancel, so `digests` may have gaps here that would look like
    // unreadable pages.
    if (cancelled()) return cancelled_report(total, chapter_count);

    // Digest groups, numbered by their first position so that the outcome is repeatable.
    std::vector<std::vector<std::size_t>> groups;
    {
        std::map<Sha256, std::size_t> number;
        for (std::size_t i = 0; i < digests.size(); ++i) {
            if (!digests[i]) continue;
            // A new digest takes the next free number, a known one keeps its own. Digests A, B, A
            // give the groups {0, 2} and {1}.
            auto [it, added] = number.try_emplace(*digests[i], groups.size());
            if (added) groups.emplace_back();
            groups[it->second].push_back(i);
        }
    }

    struct Candidate {
        const char* kind;
        std::vector<std::size_t> pages;  // indices into positions
    };
    std::vector<Candidate> candidates;
    // Exact matches alone need no difference hashes, so no page is read a second time on this
    // path.
    if (!similar) {
        for (auto& g : groups)
            if (g.size() >= 2) candidates.push_back({"exact", std::move(g)});
    } else {
        std::vector<std::optional<std::uint64_t>> hashes(groups.size());
        std::atomic<std::uint64_t> compared{0};
        // One page stands for its whole group: identical bytes give an identical hash.
        tbb::parallel_for(std::size_t(0), groups.size(), [&](std::size_t g) {
            if (cancelled()) return;
            progress(compared.fetch_add(1) + 1, groups.size(), "Comparing images");
            const Position& at = positions[groups[g].front()];
            const library::Chapter& chapter = chapters[at.chapter];
            auto signature = reader::loc_signature(chapter.path, loc_of(at));
            if (signature) {
                // A cached digest may have no difference hash yet, since the reading pass stores
                // the digest alone; then the page is read again.
                if (auto hit = dedup_cache_get(*signature); hit && hit->dhash) {
                    hashes[g] = hit->dhash;
                    return;
                }
            }
            auto page = reader::read_page_loc(chapter, loc_of(at));
            if (!page) return;
            auto hash = page_dhash(page->bytes);
            // A group without a hash is joined to nothing, but its byte-identical copies can still
            // be reported.
            if (!hash) return;
            if (signature) dedup_cache_set_dhash(*signature, *hash);
            hashes[g] = *hash;
        });
        if (cancelled()) return cancelled_report(total, chapter_count);

        // Joining is transitive. With a threshold of 5, A and B 4 bits apart and B and C 4 apart
        // all land in one component, even if A and C differ by 8.
        Components components(groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (!hashes[i]) continue;
            // The XOR leaves a 1 for each differing bit, so popcount is a distance from 0 to 64.
            // Capping the threshold at 64 loses nothing and keeps a huge value from turning
            // negative as an int. A threshold of 0 joins equal hashes only.
            for (std::size_t j = i + 1; j < groups.size(); ++j)
                if (hashes[j] && std::popcount(*hashes[i] ^ *hashes[j]) <= int(std::min<std::uint32_t>(threshold, 64)))
                    components.join(i, j);
        }
        // Members in ascending number; components in the order of their smallest member.
        std::map<std::size_t, std::size_t> slot_of_root;
        std::vector<std::vector<std::size_t>> members;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            auto [it, added] = slot_of_root.try_emplace(components.find(g), members.size());
            if (added) members.emplace_back();
            members[it->second].push_back(g);
        }
        for (const auto& m : members) {
            std::vector<std::size_t> pages;
            for (std::size_t g : m) pages.insert(pages.end(), groups[g].begin(), groups[g].end());
            // A single page that resembles nothing else is no duplicate.
            if (pages.size() < 2) continue;
            // One digest group means all its pages are byte-identical, so it is reported only if
            // exact matches were asked for. A joined component is "similar" even when some of its
            // pages are identical.
            if (m.size() == 1) {
                if (exact) candidates.push_back({"exact", std::move(pages)});
            } else {
                candidates.push_back({"similar", std::move(pages)});
            }
        }
    }

    // Position indices already follow (chapter, page) order, so sorting them sorts the pages.
    for (auto& c : candidates) std::sort(c.pages.begin(), c.pages.end());
    // One flat list lets the workers share the pages of all groups, so one large group does not
    // leave the others idle.
    std::vector<std::pair<std::size_t, std::size_t>> flat;  // (candidate, page slot)
    std::vector<DuplicateGroup> out(candidates.size());
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        out[k].kind = candidates[k].kind;
        out[k].pages.resize(candidates[k].pages.size());
        std::vector<std::size_t> seen;
        for (std::size_t slot = 0; slot < candidates[k].pages.size(); ++slot) {
            flat.emplace_back(k, slot);
            seen.push_back(positions[candidates[k].pages[slot]].chapter);
        }
        // std::unique drops only adjacent repeats, which is enough because the sorted pages have
        // ascending chapter numbers: 0, 0, 2 counts as 2 chapters.
        out[k].chapters = std::uint64_t(std::unique(seen.begin(), seen.end()) - seen.begin());
    }
    // `out` and its page lists already have their final size and each step fills its own slot, so
    // nothing moves or is shared while the workers write.
    tbb::parallel_for(std::size_t(0), flat.size(), [&](std::size_t f) {
        auto [k, slot] = flat[f];
        const Position& at = positions[candidates[k].pages[slot]];
        const library::Chapter& chapter = chapters[at.chapter];
        const reader::PageLoc& where = loc_of(at);
        DuplicatePage& page = out[k].pages[slot];
        page.chapter_index = at.chapter;
        page.chapter_label = chapter.label;
        // These strings become the store's key in remember_scan, and a later delete or preview
        // must send back the same ones.
        page.chapter_path = utf8_lossy(chapter.path.native());
        if (auto* file = std::get_if<reader::loc::File>(&where)) {
            page.entry = utf8_lossy(file->path.native());
            page.in_archive = false;
            page.deletable = true;
        } else if (auto* zip = std::get_if<reader::loc::ZipEntry>(&where)) {
            page.entry = zip->name;
            page.in_archive = true;
            page.deletable = true;
        } else {
            page.entry = std::get<reader::loc::Archive>(where).name;
            page.in_archive = true;
            // Deleting from an archive means rewriting it as a ZIP, so pages from the other
            // archive kinds can be shown but not removed.
            page.deletable = false;
        }
        page.name = entry_display_name(page.entry);
        if (auto bytes = reader::read_page_loc(chapter, where)) page.thumb = thumbnail_data_url(bytes->bytes);
    });

    // Groups spanning the most chapters come first, then those with the most pages. The stable
    // sort leaves ties in the order of their first page.
    std::stable_sort(out.begin(), out.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        if (a.chapters != b.chapters) return a.chapters > b.chapters;
        return a.pages.size() > b.pages.size();
    });
    // Numbered after sorting, so an id equals the group's place in the report.
    for (std::size_t k = 0; k < out.size(); ++k) out[k].id = k;
    return DuplicateReport{std::move(out), total, chapter_count, false};
}

Result<DuplicateReport> scan_series_duplicates(const DedupProgressFn& progress, const std::string& path, bool exact,
                                               bool similar, std::uint32_t threshold, std::optional<std::uint64_t> threads,
                                               unsigned cpus) {
    const unsigned n = optimize_threads(threads.value_or(0), cpus);
    // Our workers each decode one page; vips' own threads would only multiply them.
    image::OneVipsThread one_vips_thread;
    // Only a starting value; the arena call below replaces it.
    Result<DuplicateReport> report = fail("the scan did not run");
    // The arena limits the parallel loops inside to `n` threads. An exception thrown in a worker
    // is rethrown by TBB on the calling thread and becomes an ordinary error here.
    try {
        tbb::task_arena arena{int(n)};
        arena.execute([&] { report = scan_series_duplicates_impl(progress, path, exact, similar, threshold); });
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // Delete and preview accept only remembered pages, so this step is what makes the report
    // usable. A cancelled or failed scan leaves the earlier one in place.
    if (report && !report->cancelled) remember_scan(path, *report);
    return report;
}

}  // namespace kavrel::optimize
