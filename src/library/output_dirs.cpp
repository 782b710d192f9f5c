/*
 * Finds organized volumes by matching fixed folder names, file extensions and volume markers in
 * names against directory listings. The functions ending in _in work on a DirSnapshot of the
 * series folder, and their path versions build a fresh snapshot and pass it on. Output folders are
 * opened one by one and listed through each_volume_file, while volume files lying in the series
 * folder itself count only with a marker in their name. The search for volume folders goes two
 * levels below the series and stores what it learns back in the snapshot.
 */
#include "library/output_dirs.h"

#include <algorithm>
#include <array>

#include "library/float_text.h"
#include "library/names.h"
#include "library/output_dirs_snapshot.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

// The order matters: organized_output_dir_in takes the first folder that holds a volume file, and
// the first four entries pair by index with OUTPUT_DIR_TAGS. "volumes" has no tag of its own and
// so has to stay last.
constexpr std::array<std::string_view, 5> OUTPUT_DIRS = {"volumes cbz", "volumes cbr", "volumes epub", "volumes pdf",
                                                         "volumes"};
constexpr std::array<std::string_view, 4> OUTPUT_DIR_TAGS = {"CBZ", "CBR", "EPUB", "PDF"};

bool is_chapter_content_name(std::string_view name) {
    std::string_view ext = name_extension(name);
    for (std::string_view e : {"jpg", "jpeg", "png", "gif", "bmp", "webp", "avif", "cbz", "zip", "cbr", "rar", "7z"})
        if (ascii_iequals(ext, e)) return true;
    return false;
}

// Expects tags already sorted and keeps them sorted and distinct: adding "CBR" to {"CBZ"} puts it
// in front, and adding it again changes nothing.
void add_tag(FormatTags& tags, std::string tag) {
    auto it = std::lower_bound(tags.begin(), tags.end(), tag);
    if (it == tags.end() || *it != tag) tags.insert(it, std::move(tag));
}

// Calls fn(name) for each volume file directly in an open folder; fn returns false to stop.
template <class Fn>
void each_volume_file(DirReader& dir, Fn&& fn) {
    dir.each([&](const char* name, size_t len, unsigned char d_type) {
        std::string_view n(name, len);
        // The name is tested before the kind, so entries with other extensions never reach the
        // kind lookup.
        if (!volume_format_tag(n)) return true;
        if (dir.kind(name, d_type) != EntryKind::File) return true;
        return fn(n);
    });
}

// The folder directly holds a regular file of chapter content (an image or an archive).
bool holds_chapter_content(int parent_fd, const char* name) {
    // The folder is opened by name relative to the parent's descriptor, and the listing ends at
    // the first match.
    DirReader dir(parent_fd, name);
    bool found = false;
    dir.each([&](const char* entry, size_t len, unsigned char d_type) {
        if (is_chapter_content_name({entry, len}) && dir.kind(entry, d_type) == EntryKind::File) found = true;
        return !found;
    });
    return found;
}

}  // namespace

bool is_volume_output_dir_name(std::string_view name) {
    const std::string_view t = trim_unicode_ws(name);
    return std::any_of(OUTPUT_DIRS.begin(), OUTPUT_DIRS.end(), [&](std::string_view d) { return ascii_iequals(t, d); });
}

bool is_generated_dir_name(std::string_view name) {
    const std::string_view t = trim_unicode_ws(name);
    // Trimming comes first, so "optimized " with nothing after it loses its space and does not
    // match, while "Optimized A" does.
    return is_volume_output_dir_name(t) || (t.size() >= 10 && ascii_iequals(t.substr(0, 10), "optimized ")) ||
           ascii_iequals(t, "chapters");
}

std::optional<std::string> volume_format_tag(std::string_view file_name) {
    std::string_view ext = name_extension(file_name);
    for (std::string_view e : {"cbz", "cbr", "pdf", "epub"})
        if (ascii_iequals(ext, e)) {
            std::string tag(e);
            // Plain arithmetic is enough here because the tag is copied from the lower-case list,
            // not from the file name.
            for (char& c : tag) c = char(c - 'a' + 'A');
            return tag;
        }
    return std::nullopt;
}

bool is_volume_file(const std::filesystem::path& path) {
    return volume_format_tag(path.filename().native()) && path_kind(path) == EntryKind::File;
}

bool directory_has_volume_files(const std::filesystem::path& path) {
    DirReader dir(path);  // a path that is not a folder does not open
    bool found = false;
    // The assignment sets found and its negation returns false, which ends the listing at the
    // first volume file.
    each_volume_file(dir, [&](std::string_view) { return !(found = true); });
    return found;
}

std::vector<std::filesystem::path> volume_files(const std::filesystem::path& folder) {
    struct Item {
        std::string key;
        std::filesystem::path path;
    };
    std::vector<Item> items;
    DirReader dir(folder);
    each_volume_file(dir, [&](std::string_view name) {
        // Names that are not UTF-8 share the empty key, so they sort before the others and keep
        // their listing order among themselves.
        std::string key = is_valid_utf8(name) ? unicode_lower(name) : std::string();
        items.push_back(Item{std::move(key), folder / name});
        return true;
    });
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    std::vector<std::filesystem::path> out;
    out.reserve(items.size());
    for (auto& it : items) out.push_back(std::move(it.path));
    return out;
}

// Splits the lower-cased name into runs of ASCII letters and digits and lets each later marker
// overwrite the result. "Tome 2 v05" gives the tokens tome, 2 and v05; the first pair sets 2, then
// v05 sets 5, which is returned.
std::optional<double> marker_volume_num(std::string_view name) {
    static constexpr std::array<std::string_view, 6> WORDS = {"v", "t", "vol", "tome", "tomo", "volume"};
    static constexpr std::array<std::string_view, 6> GLUED = {"volume", "vol", "tome", "tomo", "v", "t"};
    std::string lower = ascii_lower(name);
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < lower.size()) {
        while (i < lower.size() && !is_ascii_alpha(lower[i]) && !is_ascii_digit(lower[i])) ++i;
        size_t start = i;
        while (i < lower.size() && (is_ascii_alpha(lower[i]) || is_ascii_digit(lower[i]))) ++i;
        if (i > start) tokens.emplace_back(lower.data() + start, i - start);
    }
    std::optional<double> result;
    for (size_t k = 0; k < tokens.size(); ++k) {
        std::string_view tok = tokens[k];
        // A marker word on its own takes its number from the next token. Dots split tokens, so
        // "Vol. 3.5" becomes vol, 3, 5 and gives 3.
        if (std::find(WORDS.begin(), WORDS.end(), tok) != WORDS.end() && k + 1 < tokens.size()) {
            if (auto n = parse_num(tokens[k + 1])) {
                result = n;
                continue;  // the next token is examined in its turn
            }
        }
        for (std::string_view prefix : GLUED) {
            // The rest of the token has to be all digits: "t05" gives 5, but "v2b" and "title3"
            // are no markers.
            if (tok.size() > prefix.size() && tok.starts_with(prefix) &&
                std::all_of(tok.begin() + prefix.size(), tok.end(), is_ascii_digit)) {
                result = parse_float_text(tok.substr(prefix.size()));
                break;
            }
        }
    }
    return result;
}

FormatTags root_volume_formats_in(const DirSnapshot& series) {
    FormatTags tags;
    for (size_t i = 0; i < series.size(); ++i) {
        std::string_view name = series.name(i);
        auto tag = volume_format_tag(name);
        // The name tests run before the kind is asked for. A file such as "Extra.pdf" is passed
        // over because it has no marker.
        if (!tag || !is_valid_utf8(name) || !marker_volume_num(name)) continue;
        if (series.kind(i) != EntryKind::File) continue;
        add_tag(tags, std::move(*tag));
    }
    return tags;
}

FormatTags root_volume_formats(const std::filesystem::path& series) {
    return root_volume_formats_in(DirSnapshot(series));
}

std::optional<std::filesystem::path> organized_output_dir_in(const DirSnapshot& series) {
    for (std::string_view name : OUTPUT_DIRS) {
        // With a good listing, folders the snapshot rules out are skipped without trying to open
        // them. Without one, each name is tried by its path.
        if (series.ok() && !series.may_hold_dir(name)) continue;
        // A folder that can be passed through but not listed still has its sub-folders.
        DirReader dir = series.ok() ? DirReader(series.fd(), std::string(name).c_str())
                                    : DirReader(series.folder() / name);
        bool found = false;
        each_volume_file(dir, [&](std::string_view) { return !(found = true); });
        if (found) return series.folder() / name;
    }
    // Reached only when no output folder holds a volume file, so loose files in the series folder
    // never win over an output folder.
    if (!root_volume_formats_in(series).empty()) return series.folder();
    return std::nullopt;
}

std::optional<std::filesystem::path> organized_output_dir(const std::filesystem::path& series) {
    return organized_output_dir_in(DirSnapshot(series));
}

FormatTags organized_output_formats(const std::filesystem::path& series) {
    return organized_output_formats_in(DirSnapshot(series));
}

FormatTags organized_output_formats_in(const DirSnapshot& series) {
    FormatTags tags;
    for (size_t k = 0; k < OUTPUT_DIRS.size(); ++k) {
        if (series.ok() && !series.may_hold_dir(OUTPUT_DIRS[k])) continue;
        // As in organized_output_dir_in: a folder that cannot be listed may still be passed through.
        DirReader dir = series.ok() ? DirReader(series.fd(), std::string(OUTPUT_DIRS[k]).c_str())
                                    : DirReader(series.folder() / OUTPUT_DIRS[k]);
        // For the first four folders the folder's name decides the tag, not the files: "volumes
        // cbz" holding just a PDF adds CBZ. In "volumes" each file adds the tag of its own
        // extension.
        if (k < OUTPUT_DIR_TAGS.size()) {
            bool found = false;
            each_volume_file(dir, [&](std::string_view) { return !(found = true); });
            if (found) add_tag(tags, std::string(OUTPUT_DIR_TAGS[k]));
        } else {
            each_volume_file(dir, [&](std::string_view name) {
                add_tag(tags, *volume_format_tag(name));
                return true;
            });
        }
    }
    for (auto& t : root_volume_formats_in(series)) add_tag(tags, std::move(t));
    return tags;
}

namespace {

// A candidate is a visible sub-folder with a UTF-8 name that is not a generated one. It qualifies
// when one of its own sub-folders, again not a generated one, directly holds an image or archive
// file. Indices into the snapshot are carried until the end, where they become paths.
DirSnapshot::VolumeFolders find_volume_folders(const DirSnapshot& series) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < series.size(); ++i) {
        if (series.kind(i) != EntryKind::Dir) continue;  // told by the entry type for plain files
        std::string_view name = series.name(i);
        if (name.empty() || name[0] == '.' || !is_valid_utf8(name) || is_generated_dir_name(name)) continue;
        candidates.push_back(i);
    }
    const size_t c = candidates.size();
    std::vector<size_t> qualifying;
    for (size_t k = 0; k < c; ++k) {
        // Once even all the rest qualifying could not make half, the answer is settled.
        if (2 * (qualifying.size() + (c - k)) < c) break;
        size_t i = candidates[k];
        // Stopping early above is sound because the final test would fail as well: with five
        // candidates and none qualifying after three, 2 * (0 + 2) is 4, below 5. Candidates not
        // reached get no fill mark here.
        DirReader cand(series.fd(), series.name_ptr(i));
        if (!cand.ok()) {
            series.set_fill(i, DirSnapshot::Fill::Unreadable);
            continue;
        }
        bool any = false, qualifies = false;
        cand.each([&](const char* sub, size_t len, unsigned char d_type) {
            // Set before any filtering, so a folder with nothing but plain files is still marked
            // NonEmpty.
            any = true;
            // A plain file is told by its entry type alone.
            if (d_type != DT_DIR && d_type != DT_LNK && d_type != DT_UNKNOWN) return true;
            std::string_view sub_name(sub, len);
            // A sub-folder whose name is not UTF-8 skips the generated-name test in effect and can
            // still make its parent qualify.
            std::string_view checked = is_valid_utf8(sub_name) ? sub_name : std::string_view();
            if (!is_generated_dir_name(checked) && cand.kind(sub, d_type) == EntryKind::Dir &&
                holds_chapter_content(cand.fd(), sub))
                qualifies = true;
            return !qualifies;
        });
        // Remember what the listing showed; the chapter listing of the same folder asks again.
        series.set_fill(i, any ? DirSnapshot::Fill::NonEmpty : DirSnapshot::Fill::Empty);
        if (qualifies) qualifying.push_back(i);
    }
    const size_t q = qualifying.size();
    // Exactly half is enough: two of four qualify the series, two of five do not, since 4 is below
    // 5.
    if (q == 0 || 2 * q < c) return std::nullopt;
    std::vector<std::filesystem::path> out;
    out.reserve(q);
    std::sort(qualifying.begin(), qualifying.end(), [&](size_t a, size_t b) { return series.name(a) < series.name(b); });
    for (size_t i : qualifying) out.push_back(series.path(i));
    return out;
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> volume_folders_in(const DirSnapshot& series) {
    // The memo has two levels: the outer one tells whether the search has run, the inner one is
    // its answer. A remembered "none" is therefore returned without searching again.
    if (const auto& known = series.volume_folders_memo()) return *known;
    auto found = find_volume_folders(series);
    series.set_volume_folders_memo(found);
    return found;
}

std::optional<std::vector<std::filesystem::path>> volume_folders(const std::filesystem::path& series) {
    return volume_folders_in(DirSnapshot(series));
}

}  // namespace kavrel::library
