/*
 * Turns a folder's direct entries into one list of chapters, from the first of three sources that
 * yields something: archives, then chapter sub-folders, then loose images as a single chapter. One
 * pass over the snapshot sorts the entries into these groups. Archives of the organized folder are
 * then merged in, and the whole set is sorted before each archive is expanded by its inner layout.
 * That order matters, because a running ordinal numbers the inner chapters across archives.
 */
#include "library/chapters_of_folder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/archive_layout.h"
#include "library/chapters_of_folder_snapshot.h"
#include "library/float_text.h"
#include "library/names.h"
#include "library/output_dirs.h"
#include "library/shallow_scan.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

struct Candidate {
    std::optional<double> num;
    std::string name;
    std::filesystem::path path;
};

bool is_loose_image_ext(std::string_view ext) {
    for (std::string_view e : {"jpg", "jpeg", "png", "gif", "bmp", "webp", "avif"})
        if (ascii_iequals(ext, e)) return true;
    return false;
}

// A visible, not generated sub-folder that yields an entry is a chapter.
bool is_chapter_dir(const DirSnapshot& dir, size_t i, std::string_view name) {
    // sub_has_entries may have to open the sub-folder, so it comes last, after the checks that
    // need only the entry's kind and name.
    return dir.kind(i) == EntryKind::Dir && !is_generated_dir_name(name) && dir.sub_has_entries(i);
}

Chapter folder_chapter(const DirSnapshot& dir, size_t i, std::string_view name) {
    Chapter c;
    c.num = parse_num(name);
    c.label = std::string(name);
    c.path = dir.path(i);
    c.kind = ChapterKind::Folder;
    return c;
}

// "Vol 2 · " from the archive's stem, or nothing when the stem has no number.
std::string volume_prefix(std::string_view file_name) {
    std::string_view stem = file_name;
    auto dot = stem.rfind('.');
    // Only the last dot is cut at, so "Vol 2.5.cbz" leaves "Vol 2.5" with its fraction whole.
    if (dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
    auto v = marker_volume_num(stem);
    if (!v) v = parse_num(stem);
    if (!v) return {};
    return "Vol " + format_plain_number(*v) + " \u00b7 ";
}

// Appends the chapters of one archive; returns how many were added.
size_t archive_inner_chapters(const Candidate& cand, const InnerLayout& layout, std::uint64_t ordinal,
                              std::vector<Chapter>& out) {
    // An archive taken as one chapter keeps its own number and name and ignores the ordinal, yet
    // still counts as 1 for the archives after it.
    if (layout.layout == LayoutKind::Single) {
        out.push_back(Chapter{cand.num, cand.name, cand.path, std::nullopt, false, false, ChapterKind::Archive});
        return 1;
    }
    const std::string prefix = volume_prefix(cand.name);
    const bool numbered = layout.layout == LayoutKind::Numbered;
    for (size_t i = 0; i < layout.names.size(); ++i) {
        // Numbers go on from the archives before: with ordinal 4 and three names the chapters get
        // 4, 5 and 6, whatever the names themselves say.
        const std::uint64_t n = ordinal + i;
        Chapter c;
        c.num = double(n);
        c.label = numbered ? prefix + "Ch. " + std::to_string(n) : prefix + layout.names[i];
        c.path = cand.path;
        c.inner = layout.names[i];
        c.root_images = i == 0 && layout.root_images;
        c.numbered = numbered;
        c.kind = ChapterKind::Archive;
        out.push_back(std::move(c));
    }
    return layout.names.size();
}

}  // namespace

std::vector<Chapter> chapter_subdirs_in(const DirSnapshot& dir) {
    std::vector<Chapter> subs;
    for (size_t i = 0; i < dir.size(); ++i) {
        std::string_view name = dir.name(i);
        if (name[0] == '.' || !is_valid_utf8(name)) continue;
        if (is_chapter_dir(dir, i, name)) subs.push_back(folder_chapter(dir, i, name));
    }
    sort_chapters(subs);
    return subs;
}

std::vector<Chapter> list_chapters_flat_in(const DirSnapshot& dir, const std::filesystem::path* organized) {
    std::vector<Chapter> folders;
    std::vector<Candidate> candidates;
    bool loose_images = false;
    for (size_t i = 0; i < dir.size(); ++i) {
        std::string_view name = dir.name(i);
        if (name[0] == '.' || !is_valid_utf8(name)) continue;
        std::string_view ext = name_extension(name);
        // Only folders need a look at their kind; a plain file is told by the entry type.
        if (is_chapter_dir(dir, i, name)) {
            folders.push_back(folder_chapter(dir, i, name));
        } else if (dir.kind(i) == EntryKind::Dir && !is_generated_dir_name(name)) {
            // Without this branch an empty folder named "x.png" would reach the extension tests
            // below and count as a loose image.
            continue;  // an empty or unreadable chapter folder is nothing at all
        } else if (is_archive_ext(ext)) {
            // A marker number wins over any other number in the name. With neither, num stays
            // empty and the archive is still listed.
            auto num = marker_volume_num(name);
            if (!num) num = parse_num(name);
            candidates.push_back(Candidate{num, std::string(name), dir.path(i)});
        } else if (is_loose_image_ext(ext)) {
            loose_images = true;
        }
    }

    if (organized) {
        // Read from the names again and not from num, which may hold the fallback number. The list
        // is not extended below, so two organized archives with the same volume number are both
        // kept if the folder itself lacks that volume.
        std::vector<double> present;
        for (const auto& c : candidates)
            if (auto v = marker_volume_num(c.name)) present.push_back(*v);
        DirReader extra(*organized);
        extra.each([&](const char* raw, size_t len, unsigned char d_type) {
            std::string_view name(raw, len);
            if (name[0] == '.' || !is_valid_utf8(name) || !is_archive_ext(name_extension(name))) return true;
            auto v = marker_volume_num(name);
            // The kind is asked for last, as it may cost a metadata read; a folder that is merely
            // named like an archive is passed over.
            if (!v || extra.kind(raw, d_type) != EntryKind::File) return true;
            bool dup = std::any_of(present.begin(), present.end(), [&](double x) {
                // The tolerance is about 2.2e-16, in effect equality: volume 2 matches 2 but not
                // 2.5.
                return std::fabs(x - *v) < std::numeric_limits<double>::epsilon();
            });
            if (!dup) candidates.push_back(Candidate{v, std::string(name), *organized / name});
            return true;
        });
    }

    if (!candidates.empty()) {
        // The sort is stable, so archives that compare equal keep the order they were found in,
        // the folder's own before the organized ones.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return chapter_before(a.num, a.name, b.num, b.name);
        });
        std::vector<Chapter> out;
        out.reserve(candidates.size());
        std::uint64_t ordinal = 1;
        static const InnerLayout SINGLE;
        for (const auto& cand : candidates) {
            const InnerLayout* layout = &SINGLE;
            // Keeps the cached layout alive while the bare pointer is in use. It is declared
            // outside the branch because it must outlast the call that fills out.
            std::shared_ptr<const InnerLayout> held;
            if (SHALLOW_SCAN) {
                // A shallow scan opens no archive; it only notes that one could hold several chapters.
                if (is_zip_archive(cand.path)) SHALLOW_SAW_EXPANDABLE = true;
            } else {
                held = archive_inner_layout_cached(cand.path);
                layout = held.get();
            }
            // If the first archive adds 1 chapter, the ordinal becomes 2; a second one with three
            // inner chapters then takes 2, 3 and 4 and leaves 5 for the next.
            ordinal += archive_inner_chapters(cand, *layout, ordinal, out);
        }
        return out;
    }
    // Reached only without any archive: in a folder that holds both, the sub-folders are not
    // listed.
    if (!folders.empty()) {
        sort_chapters(folders);
        return folders;
    }
    if (loose_images) return {Chapter{1.0, "Chapter 1", dir.folder(), std::nullopt, false, false, ChapterKind::Loose}};
    return {};
}

std::vector<Chapter> list_chapters_flat_with(const std::filesystem::path& folder,
                                             const std::optional<std::filesystem::path>& organized) {
    return list_chapters_flat_in(DirSnapshot(folder), organized ? &*organized : nullptr);
}

}  // namespace kavrel::library
