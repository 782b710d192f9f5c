/*
 * Rebuilds the files of a unit from a keep list, an ordered choice of its pages in which each
 * entry may be rotated, cropped, halved or sent to another chapter or a new volume. apply_impl
 * holds the edit lock throughout and works in stages: it checks the list, gives every entry a
 * target, a path and a name, transforms pages in memory, settles clashing names, and only then
 * calls backup_and_write and commit_plan. Vectors sized by the keep list share the index k, while
 * those sized by the unit are indexed by page id. The position tables need both the old listing
 * and the committed files, so they are finished last.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "library/listing_cache.h"
#include "lib/text.h"
#include "page_edit/apply.h"
#include "page_edit/backup.h"
#include "page_edit/page_edit.h"
#include "page_edit/sources.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;
using args_detail::Convert;

namespace {

constexpr const char* INVALID = "Invalid page list";

// Builds one entry from a JSON object; read_list puts the argument and command names around the
// messages. Only `id` is required, and the other fields keep their defaults when absent.
Result<PageEditKeep> read_one(const Args& args, const Json& value, const std::string& pointer) {
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct PageEditKeep", args_detail::json_type_name(value)));
    PageEditKeep k;
    bool has_id = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        if (key == "id") {
            k.id = TRY(Convert<std::uint64_t>::from(v));
            has_id = true;
        } else if (key == "rotate") {
            k.rotate = TRY(Convert<std::int32_t>::from(v));
        } else if (key == "half") {
            k.half = TRY(Convert<std::optional<std::string>>::from(v));
        } else if (key == "crop") {
            // A null crop counts as no crop, while any other value must be an array of exactly
            // four numbers.
            if (!v.is_null()) {
                if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected 4 numbers", args_detail::json_type_name(v)));
                if (v.size() != 4) return fail(fmt::format("invalid length {}, expected 4 numbers", v.size()));
                std::array<float, 4> c{};
                for (std::size_t i = 0; i < 4; ++i) c[i] = static_cast<float>(TRY(Convert<double>::from(v[i])));
                k.crop = c;
            }
        } else if (key == "chapter") {
            k.chapter = TRY(Convert<std::optional<std::uint64_t>>::from(v));
        } else if (key == "newVolume") {
            k.newVolume = TRY(Convert<std::optional<std::string>>::from(v));
        } else {
            continue;  // unknown keys are ignored
        }
        // Reached by known keys only, as unknown ones have already moved on. The value is
        // converted first, so a wrong type is reported ahead of a repetition.
        if (args.repeated(pointer + "/" + key)) return fail(fmt::format("duplicate field `{}`", key));
    }
    if (!has_id) return fail("missing field `id`");
    return k;
}

std::string_view base_of(std::string_view name) {
    // Both separators count, whatever the platform.
    auto slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Position of the last dot in `name` when the base holds one.
std::optional<std::size_t> last_dot(std::string_view name) {
    // Searching only the base keeps a dot in a folder name from being taken for an extension. For
    // "v1.5/003.jpg" the result is 12 - 7 + 3 = 8, a position in the full name.
    auto base = base_of(name);
    auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return name.size() - base.size() + dot;
}

}  // namespace

Result<std::vector<PageEditKeep>> read_keep(const Args& args, std::string_view key) {
    return read_list<PageEditKeep>(args, key, read_one);
}

// The suffix goes before the extension, so "003.jpg" with "1" gives "003.1.jpg". A name without a
// dot gets it at the end, as in "003.1".
std::string sub_name(std::string_view name, std::string_view suffix) {
    if (auto dot = last_dot(name))
        return fmt::format("{}.{}{}", name.substr(0, *dot), suffix, name.substr(*dot));
    return fmt::format("{}.{}", name, suffix);
}

std::string split_name(std::string_view name, std::uint64_t k) { return sub_name(name, std::to_string(k)); }

// Replaces what follows the last dot, or adds an extension when there is none: "003.jpg" with
// "png" gives "003.png".
std::string with_ext(std::string_view name, std::string_view ext) {
    if (auto dot = last_dot(name)) return fmt::format("{}.{}", name.substr(0, *dot), ext);
    return fmt::format("{}.{}", name, ext);
}

// The extension in ASCII lower case without its dot, or empty when there is none or it isn't valid
// UTF-8. A name such as ".jpg" has no extension here, although last_dot does find its dot.
std::string ext_of(const fs::path& p) {
    auto ext = p.filename().extension().string();
    if (ext.empty() || !is_valid_utf8(ext)) return "";
    std::string out = ext.substr(1);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::uint32_t norm_rotate(std::int32_t r) {
    // The second remainder brings negative angles into range: -90 gives 270. The division then
    // drops to a quarter turn, so 100 gives 90.
    std::int64_t m = ((std::int64_t(r) % 360) + 360) % 360;
    return std::uint32_t(m / 90 * 90);
}

std::optional<Crop> norm_crop(const std::optional<std::array<float, 4>>& crop) {
    if (!crop) return std::nullopt;
    Crop c = *crop;
    bool any = false;
    for (auto& v : c) {
        // This must come before the clamp, which can't bring a NaN into range.
        if (!std::isfinite(v)) v = 0;
        v = std::clamp(v, 0.0f, 0.45f);
        // The threshold decides whether there is a crop at all and doesn't clear small values:
        // {0.0005, 0, 0, 0} gives none, but {0.0005, 0.6, 0, 0} gives {0.0005, 0.45, 0, 0}.
        if (v >= 0.001f) any = true;
    }
    if (!any) return std::nullopt;
    return c;
}

namespace {

// Pads to at least `width` digits, so 7 with width 4 gives "0007". Longer numbers are not cut.
std::string zero_counter(std::uint64_t k, int width) { return fmt::format("{:0{}}", k, width); }

// The names of the entries of a changed unit file that are not its pages.
Result<std::set<std::string>> other_names(Sources& sources, const fs::path& file, bool in_archive,
                                          const std::vector<UnitPage>& pages) {
    std::set<std::string> page_names, out;
    bool zip = false;
    for (const auto& p : pages)
        if (same_path(p.file, file)) {
            page_names.insert(p.entry);
            zip = zip || p.is_zip_entry();
        }
    if (in_archive) {
        // An archive whose pages are not zip entries gives an empty set, so its new names are
        // checked only against each other.
        if (!zip) return out;
        auto archive = TRY(open_zip(sources.zips, file));
        for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
            auto name = archive->name(i);
            if (name && !page_names.contains(std::string(*name))) out.insert(std::string(*name));
        }
        return out;
    }
    std::error_code ec;
    fs::directory_iterator it(file, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // In a folder the names are full path texts, the same form that the pages' entries are
        // compared in and that new folder volumes receive.
        auto text = utf8_lossy(it->path().string());
        if (!page_names.contains(text)) out.insert(std::move(text));
    }
    return out;
}

}  // namespace

Result<PageEditResult> apply_impl(const fs::path& series, const std::vector<std::uint64_t>& indices,
                                  const std::string& sig, const std::vector<PageEditKeep>& keep,
                                  const std::string& title, const EditProgressFn& progress) {
    // Held until the function returns, so no other edit that takes this lock can come between the
    // signature check and the commit.
    std::lock_guard lock(edit_lock());
    // 1-2. The unit, unchanged since the editor read it.
    auto unit = TRY(collect_unit(series, indices));
    const auto& pages = unit.pages;
    const std::size_t n = pages.size();
    // The ids in the keep list are positions in `pages`, so they mean the same pages only while
    // the unit matches the signature the editor was given.
    if (unit_sig(pages) != sig) return fail("These pages changed on disk since the editor opened. Reopen it and try again.");
    if (keep.empty()) return fail("Keep at least one page.");

    // 4. Each page once whole, or each half once.
    std::vector<std::uint64_t> uses(n, 0);
    std::vector<bool> whole(n, false);
    std::vector<std::set<Half>> halves(n);
    std::vector<std::optional<Half>> half_of(keep.size());
    for (std::size_t k = 0; k < keep.size(); ++k) {
        const auto& e = keep[k];
        if (e.id >= n) return fail(INVALID);
        if (!e.half) {
            // A whole page needs an unused id and a half needs one not taken whole and without
            // that same half. As a result uses[id] is 0, 1 or, for both halves, 2.
            if (uses[e.id] != 0) return fail(INVALID);
            whole[e.id] = true;
        } else {
            Half h;
            if (*e.half == "left") h = Half::Left;
            else if (*e.half == "right") h = Half::Right;
            else return fail(INVALID);
            if (whole[e.id] || halves[e.id].contains(h)) return fail(INVALID);
            halves[e.id].insert(h);
            half_of[k] = h;
        }
        ++uses[e.id];
    }

    // 5. Deleted pages and the unit's chapters.
    std::uint64_t deleted = std::count(uses.begin(), uses.end(), 0u);
    // Chapters in the order in which they first appear in the unit, which is the order that stage
    // 7 enforces.
    std::vector<std::uint64_t> chapters;
    for (const auto& p : pages)
        if (std::find(chapters.begin(), chapters.end(), p.chapter) == chapters.end()) chapters.push_back(p.chapter);

    // 6. Targets.
    std::vector<Target> targets(keep.size());
    std::vector<std::string> volume_names;
    bool any_target = std::any_of(keep.begin(), keep.end(), [](const auto& e) { return e.chapter || e.newVolume; });
    if (!any_target) {
        std::size_t k = 0;
        // Without explicit targets each chapter keeps its number of slots, and the k-th entry
        // takes the k-th slot whichever page it holds. With pages 0 and 1 in chapter A and 2 in B,
        // the order 2, 0, 1 puts page 2 in A and page 1 in B. The uses add up to keep.size(), so
        // every target is filled.
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint64_t u = 0; u < uses[i]; ++u) targets[k++] = Target{false, pages[i].chapter};
    } else {
        for (std::size_t k = 0; k < keep.size(); ++k) {
            const auto& e = keep[k];
            // A new volume wins when an entry names both. Once one entry has a target, every entry
            // needs one, or the list is invalid.
            if (e.newVolume) {
                std::string name(trim_unicode_ws(*e.newVolume));
                // Entries whose trimmed names are equal share one volume, numbered by the first
                // appearance of its name.
                auto it = std::find(volume_names.begin(), volume_names.end(), name);
                if (it == volume_names.end()) {
                    volume_names.push_back(name);
                    it = volume_names.end() - 1;
                }
                targets[k] = Target{true, std::uint64_t(it - volume_names.begin())};
            } else if (e.chapter) {
                targets[k] = Target{false, *e.chapter};
            } else {
                return fail(INVALID);
            }
        }
    }

    // 7. Chapter targets in unit order.
    std::optional<std::size_t> previous;
    // Positions may repeat or grow but never fall, so for chapters 5 and 7 the targets 5, 7, 5
    // fail. New-volume entries are skipped and may stand between pages of one chapter.
    for (const auto& t : targets) {
        if (t.volume) continue;
        auto it = std::find(chapters.begin(), chapters.end(), t.n);
        if (it == chapters.end()) return fail(INVALID);
        std::size_t pos = it - chapters.begin();
        if (previous && pos < *previous) return fail("Each chapter's pages must stay together.");
        previous = pos;
    }

    // 8. Names and target paths of chapter targets.
    std::vector<std::string> names(keep.size());
    std::vector<fs::path> paths(keep.size());
    for (auto c : chapters) {
        // kc holds the keep positions bound for this chapter and pc the ids of its present pages.
        // pc is never empty, because `chapters` was built from the pages.
        std::vector<std::size_t> kc, pc;
        for (std::size_t k = 0; k < keep.size(); ++k)
            if (targets[k] == Target{false, c}) kc.push_back(k);
        for (std::size_t i = 0; i < n; ++i)
            if (pages[i].chapter == c) pc.push_back(i);
        if (kc.empty()) continue;
        // The pool lists the names of surviving pages in unit order, and the entries take them by
        // position. With 001.jpg, 002.jpg and 003.jpg, keeping pages 2 and 0 in that order stores
        // page 2 as 001.jpg and page 0 as 003.jpg, so a name order follows the new page order.
        std::vector<std::string> pool;
        for (auto p : pc) {
            auto m = std::count_if(kc.begin(), kc.end(), [&](auto k) { return keep[k].id == p; });
            if (m == 1) pool.push_back(pages[p].entry);
            else if (m == 2) {
                // Both halves of a page need a name of their own: 002.jpg yields 002.1.jpg and
                // 002.2.jpg.
                pool.push_back(split_name(pages[p].entry, 1));
                pool.push_back(split_name(pages[p].entry, 2));
            }
        }
        // The sizes differ exactly when some entry comes from another chapter, as only this
        // chapter's own pages add names. The pool is then rebuilt from the chapter's names alone.
        if (pool.size() != kc.size()) {
            pool.clear();
            if (kc.size() <= pc.size()) {
                for (std::size_t j = 0; j < kc.size(); ++j) pool.push_back(pages[pc[j]].entry);
            } else {
                // When there are more entries than names, the last name is spread over the rest.
                // Three entries for 001.jpg and 002.jpg become 001.jpg, 002.000.jpg and
                // 002.001.jpg.
                for (std::size_t j = 0; j + 1 < pc.size(); ++j) pool.push_back(pages[pc[j]].entry);
                const auto& last = pages[pc.back()].entry;
                for (std::size_t j = 0; j < kc.size() - pc.size() + 1; ++j) pool.push_back(sub_name(last, zero_counter(j, 3)));
            }
        }
        for (std::size_t j = 0; j < kc.size(); ++j) {
            names[kc[j]] = pool[j];
            paths[kc[j]] = pages[pc.front()].file;
        }
    }

    // 10. New volumes beside the file of their first page.
    FileList new_targets;
    std::vector<NewVolume> volumes;
    for (std::size_t v = 0; v < volume_names.size(); ++v) {
        const auto& name = volume_names[v];
        // The name must be a single path component, or the volume could end up outside the folder
        // of its first page.
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
            return fail(fmt::format("“{}” can't be used as a volume name.", name));
        std::vector<std::size_t> mine;
        for (std::size_t k = 0; k < keep.size(); ++k)
            if (targets[k] == Target{true, v}) mine.push_back(k);
        // `mine` has at least one element, since a volume name is only recorded when an entry asks
        // for it. The first page also decides between a .cbz archive and a folder.
        const auto& first = pages[keep[mine.front()].id];
        bool archive = first.in_archive;
        fs::path path = first.file.parent_path() / (archive ? name + ".cbz" : name);
        std::error_code ec;
        // symlink_status doesn't follow links, so a link whose target is gone still counts as
        // taken.
        if (fs::exists(fs::symlink_status(path, ec)))
            return fail(fmt::format("{} already exists — pick another name for the new volume.", path.string()));
        for (std::size_t j = 0; j < mine.size(); ++j) {
            auto page_name = fmt::format("{}.{}", zero_counter(j + 1, 4), ext_of(fs::path(pages[keep[mine[j]].id].entry)));
            // An archive entry has a bare name such as 0001.jpg, while a page in a folder is named
            // by its full path.
            names[mine[j]] = archive ? page_name : (path / page_name).string();
            paths[mine[j]] = path;
        }
        new_targets.emplace_back(path, archive);
        volumes.push_back({path, name});
    }

    // 9, 11. Assignments in keep order.
    std::vector<Assign> assigns(keep.size());
    for (std::size_t k = 0; k < keep.size(); ++k) {
        auto& a = assigns[k];
        a.target = paths[k];
        a.name = names[k];
        // `name` stays as planned, while final_name may change below to match the page's real
        // format.
        a.final_name = names[k];
        a.source = keep[k].id;
        a.rotate = norm_rotate(keep[k].rotate);
        a.crop = norm_crop(keep[k].crop);
        a.half = half_of[k];
    }
    // True only if the page stays in its file under its own name with no transform. A reordered
    // page fails this test because it takes the name of another slot.
    auto untouched = [&](const Assign& a) {
        const auto& p = pages[a.source];
        return same_path(a.target, p.file) && a.name == p.entry && a.final_name == p.entry && a.rotate == 0 &&
               !a.half && !a.crop;
    };

    // 12. A keep list that restates the unit.
    if (deleted == 0 && std::all_of(assigns.begin(), assigns.end(), untouched)) {
        PageEditResult r;
        r.kept = n;
        return r;
    }

    // 13. Positions before anything is read or written.
    auto provisional = plan_remap(targets, assigns, pages, uses);
    // Taken before the commit, which changes the files it describes. If no listing is available it
    // stays empty and the edit goes on.
    OldListing old_listing;
    if (auto listing = library::list_chapters_cached(series))
        for (const auto& c : *listing) old_listing.emplace_back(c.path, c.inner);

    // 14. Transformed pages, held until the edit ends.
    Sources sources;
    // Keyed by position in the keep list and not by page, because two halves of one page hold
    // different bytes.
    std::map<std::size_t, std::vector<std::uint8_t>> transformed;
    for (std::size_t k = 0; k < assigns.size(); ++k) {
        auto& a = assigns[k];
        const auto& p = pages[a.source];
        std::string e;
        if (a.rotate != 0 || a.half || a.crop) {
            auto bytes = TRY(sources.read(p));
            auto t = transform_page(bytes, a.half, a.crop, a.rotate);
            if (!t) return fail(fmt::format("{}: {}", p.entry, t.error()));
            transformed.emplace(k, std::move(t->bytes));
            e = t->ext;
        } else {
            e = ext_of(fs::path(p.entry));
        }
        // Names go by slot, so an extension can disagree with the content: a PNG page placed in
        // the slot 001.jpg is stored as 001.png. The comparison ignores ASCII case, which leaves
        // 001.JPG alone for a JPEG whose extension is jpg.
        if (!e.empty() && ext_of(fs::path(a.name)) != e) a.final_name = with_ext(a.name, e);
    }

    // 15. The files this edit changes.
    PathSet changed;
    // A deleted page has no assignment, so the loop over the assignments would miss its file.
    for (std::size_t i = 0; i < n; ++i)
        if (uses[i] == 0) changed.insert(pages[i].file);
    for (const auto& a : assigns)
        if (!untouched(a)) {
            // Both ends of a move change: the source loses a page and the target gains one.
            changed.insert(pages[a.source].file);
            changed.insert(a.target);
        }

    // 16. No two pages of one file under one name, and no page over another entry.
    auto files = unique_files(pages);
    for (const auto& [file, in_archive] : files) {
        if (!changed.contains(file)) continue;
        auto other = TRY(other_names(sources, file, in_archive, pages));
        std::set<std::string> given;
        for (auto& a : assigns) {
            if (!same_path(a.target, file)) continue;
            // The corrected extension is given up first when its name is taken, and the edit fails
            // only if the planned name is taken too. Earlier entries have first claim. New volumes
            // need no such check, because their counters differ.
            if (other.contains(a.final_name) || given.contains(a.final_name)) a.final_name = a.name;
            if (given.contains(a.final_name) || other.contains(a.final_name))
                return fail(fmt::format("Two pages would share the name {}", a.final_name));
            given.insert(a.final_name);
        }
    }

    // 17. Backup.
    Manifest manifest;
    manifest.title = title;
    manifest.series_path = series.string();
    manifest.created = now_ms();
    manifest.kept = keep.size();
    manifest.deleted = deleted;
    // 18-19. Write everything to temporaries while the backup is taken, then, with both on disk,
    // rename into place.
    WritePlan plan;
    std::uint64_t done = 0;
    WriteInputs in{assigns, pages, files, new_targets, changed, transformed};
    // An error here returns before commit_plan, so no temporary has been renamed over a file of
    // the unit.
    auto undo_id = TRY(backup_and_write(in, std::move(manifest), sources, done, progress, plan));
    TRY(commit_plan(plan, pages, changed));
    bump_epoch();

    // 21-22. Positions against the listing as it now stands.
    auto tables = finish_remap(series, old_listing, provisional, assigns, pages, uses, volumes, plan.converted, undo_id);
    PageEditResult r;
    r.undoId = undo_id;
    r.kept = keep.size();
    r.deleted = deleted;
    // Counts files and folders, not pages: moving one page from an archive to a new volume gives
    // 2.
    r.changedFiles = changed.size();
    r.remap = std::move(tables.remap);
    r.chapterMap = std::move(tables.chapter_map);
    r.warnings = std::move(tables.warnings);
    return r;
}

}  // namespace kavrel::page_edit
