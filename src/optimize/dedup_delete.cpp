// Deleting the picked duplicate pages (loose files removed, ZIP archives written anew without the
// picked entries) and the full-size preview of one page. Nothing here fails as a whole: each
// failed file becomes a warning.
#include <unistd.h>

#include <fmt/format.h>

#include <map>
#include <set>
#include <stdexcept>

#include "archive/read_named_entry.h"
#include "archive/zip_archive.h"
#include "archive/zip_writer.h"
#include "lib/atomic_write.h"
#include "lib/digest.h"
#include "library/io_error.h"
#include "library/names.h"
#include "lib/text.h"
#include "optimize/dedup.h"
#include "optimize/optimize.h"
#include "optimize/read_file.h"

namespace kavrel::optimize {

namespace fs = std::filesystem;

namespace {

// Numbers and strings go through dump, so a string shows up quoted and escaped in the error text,
// as in: string "abc".
std::string json_type(const Json& j) {
    if (j.is_null()) return "null";
    if (j.is_boolean()) return fmt::format("boolean `{}`", j.get<bool>());
    if (j.is_number()) return fmt::format("number `{}`", j.dump());
    if (j.is_string()) return fmt::format("string {}", j.dump());
    if (j.is_array()) return "sequence";
    return "map";
}

// No coercion takes place: the text "true" is refused where a boolean is wanted. Any T other than
// bool takes the string branch, so another type would need a check of its own here.
template <class T>
T field(const Json& j) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) throw std::runtime_error(fmt::format("invalid type: {}, expected a boolean", json_type(j)));
    } else {
        if (!j.is_string()) throw std::runtime_error(fmt::format("invalid type: {}, expected a string", json_type(j)));
    }
    return j.get<T>();
}

// The name an archive goes by in warnings.
std::string archive_label(const fs::path& archive) {
    // A path ending in a separator has an empty filename, and a name that is not UTF-8 cannot go
    // into a warning as it stands; both fall back to "cbz".
    std::string name = archive.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return "cbz";
    return name;
}

// The archive written anew without `drop`; the number of entries left out.
Result<std::uint64_t> rewrite_without(const fs::path& path, const std::set<std::string>& drop) {
    archive::ZipArchive zip = TRY(archive::ZipArchive::open(path));
    // "/s/vol1.zip" gives "/s/vol1.cbz.part": the folder part stays, so the temporary file lies
    // beside the archive it is to replace.
    const fs::path temp = replace_extension(path.native(), "cbz.part");
    std::uint64_t left_out = 0;
    // Kept entries go over raw: nothing is decompressed or compressed again.
    TRY(write_file_atomic(path, temp, [&](int fd) -> Status {
        archive::ZipWriter writer(fd);
        for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
            auto name = zip.name(i);
            // An entry without a readable name cannot be compared with `drop`, so the whole
            // rewrite fails instead of guessing whether to keep it.
            if (!name) return fail(fmt::format("cannot read the name of entry {}", i));
            // Entries are matched by name, so two entries with the same picked name are both left
            // out and counted twice. A picked name the archive no longer holds adds nothing to the
            // count.
            if (drop.contains(std::string(*name))) {
                ++left_out;
                continue;
            }
            TRY(writer.copy_raw(zip, i));
        }
        return writer.finish();
    }));
    return left_out;
}

}  // namespace

// Takes two shapes: an array of exactly three values in field order, or an object with camelCase
// keys, whose extra keys are ignored. Fields are assigned one by one, so `sel` may be half filled
// when a later one throws.
void from_json(const Json& j, PageSel& sel) {
    if (j.is_array()) {
        if (j.size() != 3)
            throw std::runtime_error(fmt::format("invalid length {}, expected struct PageSel with 3 elements", j.size()));
        sel.chapter_path = field<std::string>(j[0]);
        sel.entry = field<std::string>(j[1]);
        sel.in_archive = field<bool>(j[2]);
        return;
    }
    if (!j.is_object()) throw std::runtime_error(fmt::format("invalid type: {}, expected struct PageSel", json_type(j)));
    // The spelled-out return type hands back a reference into `j`; a deduced one would copy the
    // value.
    auto get = [&](const char* key) -> const Json& {
        auto it = j.find(key);
        if (it == j.end()) throw std::runtime_error(fmt::format("missing field `{}`", key));
        return *it;
    };
    sel.chapter_path = field<std::string>(get("chapterPath"));
    sel.entry = field<std::string>(get("entry"));
    sel.in_archive = field<bool>(get("inArchive"));
}

// Sorts the selections into sets first, so a page picked twice is handled once and an archive is
// rewritten once however many of its pages were picked. Loose files go first, then archives. Pages
// that were dealt with are forgotten by the store, so a repeated request for them is refused.
DeleteDuplicatesResult delete_duplicate_pages_impl(const std::vector<PageSel>& selections) {
    DeleteDuplicatesResult result;
    std::set<fs::path> loose;
    std::map<fs::path, std::set<std::string>> archives;
    for (const auto& s : selections) {
        // For a loose page the entry is itself the path of the file; the chapter path plays no
        // part.
        if (s.in_archive) archives[fs::path(s.chapter_path)].insert(s.entry);
        else loose.insert(fs::path(s.entry));
    }

    for (const auto& file : loose) {
        // The empty chapter path is harmless, because the store's key leaves it out for loose
        // pages.
        PageSel sel{"", file.string(), false};
        // A file gone since the scan fails below with the system's own text; one that is now
        // something else than an image file is refused.
        std::error_code ec;
        // The error_code form does not throw; a status that cannot be determined matches neither
        // type accepted below, so the file is refused.
        auto st = fs::status(file, ec);
        bool page = is_scanned_page(sel) && library::is_image_name(file.filename().string()) &&
                    (st.type() == fs::file_type::not_found || st.type() == fs::file_type::regular);
        if (!page) {
            result.warnings.push_back(fmt::format("Could not delete {}: {}", file.string(), NOT_SCANNED));
            continue;
        }
        if (::unlink(file.c_str()) != 0) {
            result.warnings.push_back(fmt::format("Could not delete {}: {}", file.string(), library::io_error_text(errno)));
            continue;
        }
        ++result.deleted;
        forget_pages(std::span<const PageSel>(&sel, 1));
    }

    for (const auto& [path, names] : archives) {
        const std::string label = archive_label(path);
        std::set<std::string> picked;
        std::vector<PageSel> sels;
        // Each name is checked on its own: a refused one costs a warning, and the other picks of
        // the same archive still go ahead.
        for (const auto& name : names) {
            PageSel sel{path.string(), name, true};
            if (!is_scanned_page(sel)) {
                result.warnings.push_back(fmt::format("Could not update {}: {}", label, NOT_SCANNED));
                continue;
            }
            picked.insert(name);
            sels.push_back(std::move(sel));
        }
        if (picked.empty()) continue;  // nothing of this archive may be touched
        auto left_out = rewrite_without(path, picked);
        if (!left_out) {
            // The pages are not forgotten on this path, so the same selection can be tried again
            // without a new scan.
            result.warnings.push_back(fmt::format("Could not update {}: {}", label, left_out.error()));
            continue;
        }
        // Counts the entries really left out, which can differ from the number of picked names.
        result.deleted += *left_out;
        ++result.repacked_archives;
        forget_pages(sels);
    }
    return result;
}

Result<std::string> dedup_page_image_impl(const std::string& chapter_path, const std::string& entry, bool in_archive) {
    // Asks for shown rather than deletable pages. The check comes before any read, since the path
    // and entry come from the caller.
    if (!is_shown_page(PageSel{chapter_path, entry, in_archive})) return fail(fmt::format("{}: {}", entry, NOT_SCANNED));
    std::vector<std::uint8_t> bytes;
    if (in_archive) {
        // Pages of 7z and RAR chapters too, which can be shown though not deleted.
        bytes = TRY(archive::read_named_entry(chapter_path, entry));
    } else {
        bytes = TRY(read_file(entry));
    }
    return fmt::format("data:{};base64,{}", reader::mime_for_name(entry),
                       base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

}  // namespace kavrel::optimize
