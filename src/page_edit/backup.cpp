/*
 * Copies the files an edit is about to change into a new numbered folder, and writes and reads the
 * JSON record that says where each copy belongs. Under edit_lock, a backup first claims its
 * folder, then copies and syncs the files, writes the record last and finally prunes older folders
 * while sparing the new one. A folder with a readable record therefore has its copies on disk. On
 * reading, a field of the wrong type or a missing required one rejects the whole record instead of
 * yielding half of it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/args.h"
#include "lib/atomic_write.h"
#include "library/flows_path.h"
#include "library/io_error.h"
#include "library/names.h"
#include "page_edit/backup.h"
#include "page_edit/page_edit.h"
#include "page_edit/unit.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;

namespace {

Json entry_json(const BackupEntry& e) {
    Json j = Json::object();
    j["original"] = e.original;
    j["zip"] = e.zip;
    // Absence is written as an explicit null, which read_entry treats the same as a missing key.
    j["replaced_by"] = e.replaced_by ? Json(*e.replaced_by) : Json(nullptr);
    j["created"] = e.created;
    j["backup"] = e.backup;
    return j;
}

// Reads the fields of one object; false on a wrong type or a missing required key.
bool read_entry(const Json& j, BackupEntry& e) {
    if (!j.is_object() || !j.contains("original") || !j.contains("zip") || !j.contains("backup")) return false;
    try {
        e.original = j.at("original").get<std::string>();
        e.zip = j.at("zip").get<bool>();
        e.backup = j.at("backup").get<std::string>();
        // Both optional keys keep the struct's defaults when absent, so an entry with just the
        // three required keys reads as a changed file with no replacement.
        if (j.contains("replaced_by") && !j.at("replaced_by").is_null())
            e.replaced_by = j.at("replaced_by").get<std::string>();
        if (j.contains("created")) e.created = j.at("created").get<bool>();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool read_entries(const Json& list, std::vector<BackupEntry>& out) {
    if (!list.is_array()) return false;
    for (const auto& j : list) {
        BackupEntry e;
        // One bad entry fails the whole list. Entries read before it stay in `out`, so the caller
        // must drop the list on false, as manifest_from does.
        if (!read_entry(j, e)) return false;
        out.push_back(std::move(e));
    }
    return true;
}

// A missing key is fine and leaves the default in `into`; a key that is present with a type that
// can't be converted is an error.
template <class T>
bool read_opt(const Json& j, const char* key, T& into) {
    if (!j.contains(key)) return true;
    try {
        into = j.at(key).get<T>();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Accepts an object with "entries" or a bare array of entries, which leaves the other fields at
// their defaults. `repeated` holds slash-separated paths of keys that occurred more than once;
// such a record is ambiguous and is refused if the key is one of its own.
std::optional<Manifest> manifest_from(const Json& j, const std::vector<std::string>& repeated) {
    Manifest m;
    if (j.is_object()) {
        // Only the record's own objects count: the manifest and its entries.
        for (const auto& key : repeated) {
            // The number of slashes gives the depth: "/title" has one and "/entries/0/zip" has
            // three, so both are refused, while a repeat deeper inside or under another key is
            // ignored.
            auto depth = std::count(key.begin(), key.end(), '/');
            if (depth == 1 || (depth == 3 && key.starts_with("/entries/"))) return std::nullopt;
        }
        if (!j.contains("entries") || !read_entries(j.at("entries"), m.entries)) return std::nullopt;
        if (!read_opt(j, "title", m.title) || !read_opt(j, "series_path", m.series_path) ||
            !read_opt(j, "created", m.created) || !read_opt(j, "kept", m.kept) || !read_opt(j, "deleted", m.deleted) ||
            !read_opt(j, "unremap", m.unremap) || !read_opt(j, "unchapter_map", m.unchapter_map))
            return std::nullopt;
        return m;
    }
    if (j.is_array()) {
        // Without the outer object an entry's key lies one level higher: "/0/zip" has two slashes.
        for (const auto& key : repeated)
            if (std::count(key.begin(), key.end(), '/') == 2) return std::nullopt;
        if (!read_entries(j, m.entries)) return std::nullopt;
        return m;
    }
    return std::nullopt;
}

Status copy_synced(const fs::path& from, const fs::path& to) {
    auto st = copy_file_synced(from, to);
    if (!st) return fail("Backup failed: " + st.error());
    return {};
}

// Fills `folder` with the copies and appends to `manifest` one entry per changed file and one per
// new target. A failure returns at once and leaves the partial folder for backup_unpruned to
// remove.
Status copy_backup(const fs::path& folder, const FileList& files, const PathSet& changed, const FileList& new_targets,
                   Manifest& manifest) {
    if (!files.empty() && !changed.empty()) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& [path, in_archive] = files[i];
            if (!changed.contains(path)) continue;
            // The copy is named by its index in `files`, not by a count of changed ones: if only
            // the third file changed, its copy is "2". That keeps names distinct even when
            // originals in different folders share one.
            auto copy = folder / std::to_string(i);
            if (in_archive) {
                TRY(copy_synced(path, copy));
            } else {
                std::error_code ec;
                fs::create_directories(copy, ec);
                if (ec) return fail(library::io_error_text(ec));
                // Just the images are copied, because restore_folder also replaces just the images
                // and leaves other files in the folder alone.
                for (const auto& img : image_files_in(path)) TRY(copy_synced(img, copy / img.filename()));
            }
            BackupEntry e;
            e.original = library::path_text(path);
            e.zip = in_archive;
            // The edited form of an archive that isn't zip is recorded as a .cbz beside it, so
            // "a.cbr" gives "a.cbz". Undo has to remove that file before it brings the original
            // back.
            if (in_archive && !library::is_zip_archive(path))
                e.replaced_by = library::path_text(fs::path(path).replace_extension("cbz"));
            e.backup = library::path_text(copy);
            manifest.entries.push_back(std::move(e));
        }
    }
    // New targets have nothing to copy, so `backup` stays empty and `created` tells undo to remove
    // the path instead of restoring it.
    for (const auto& [path, is_archive] : new_targets) {
        BackupEntry e;
        e.original = library::path_text(path);
        e.zip = is_archive;
        e.created = true;
        manifest.entries.push_back(std::move(e));
    }
    return write_manifest(folder, manifest);
}

}  // namespace

Status copy_file_synced(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(library::io_error_text(ec));
    // On disk before anything that relies on the copy happens.
    int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // The text is taken before close, which may overwrite errno.
        auto text = library::io_error_text(errno);
        if (fd >= 0) ::close(fd);
        return fail(text);
    }
    ::close(fd);
    return {};
}

// The whole name must be digits after the optional sign: "+12" gives 12, while "", "+", "-1",
// "12a" and a number beyond 64 bits give none.
std::optional<std::uint64_t> numeric_name(std::string_view name) {
    if (name.starts_with('+')) name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
    if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return v;
}

std::string manifest_json(const Manifest& m) {
    Json j = Json::object();
    j["title"] = m.title;
    j["series_path"] = m.series_path;
    j["created"] = m.created;
    j["kept"] = m.kept;
    j["deleted"] = m.deleted;
    j["entries"] = Json::array();
    for (const auto& e : m.entries) j["entries"].push_back(entry_json(e));
    j["unremap"] = m.unremap;
    j["unchapter_map"] = m.unchapter_map;
    // Text that isn't valid UTF-8 is written with replacement characters; the default handler
    // would throw instead.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Status write_manifest(const fs::path& folder, const Manifest& m) {
    return write_file_atomic(folder / "manifest.json", folder / "manifest.json.tmp", manifest_json(m));
}

std::optional<Manifest> read_manifest(const fs::path& folder) {
    std::ifstream in(folder / "manifest.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    auto parsed = parse_call_body(text.str());
    if (!parsed) return std::nullopt;
    // The parsed value alone can't show that a key came twice, so the list of repeated keys goes
    // along.
    return manifest_from(parsed->json, parsed->repeated_keys);
}

Result<std::string> backup(const FileList& files, const PathSet& changed, const FileList& new_targets,
                           Manifest manifest) {
    // The lock is recursive, so prune_backups can take it again on this thread.
    std::lock_guard lock(edit_lock());
    auto text = TRY(backup_unpruned(files, changed, new_targets, std::move(manifest)));
    // Pruning comes after a successful copy, so a failed backup costs no older one.
    prune_backups(text);
    return text;
}

Result<std::string> backup_unpruned(const FileList& files, const PathSet& changed, const FileList& new_targets,
                                    Manifest manifest) {
    auto dir = TRY(root());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(library::io_error_text(ec));
    std::uint64_t id = now_ms();
    fs::path folder;
    // mkdir both tests and claims the name in one step. If 1000 and 1001 are taken, an edit at
    // time 1000 gets 1002.
    for (;; ++id) {
        folder = dir / std::to_string(id);
        if (::mkdir(folder.c_str(), 0777) == 0) break;
        if (errno != EEXIST) return fail(library::io_error_text(errno));
    }
    if (auto st = copy_backup(folder, files, changed, new_targets, manifest); !st) {
        fs::remove_all(folder, ec);
        return fail(st.error());
    }
    return std::to_string(id);
}

void prune_backups(const std::string& keep) {
    std::lock_guard lock(edit_lock());
    auto dir = edits_dir();
    if (!dir) return;
    std::vector<std::uint64_t> ids;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name == keep) continue;  // the backup just taken stays, even after the clock went back
        if (auto n = numeric_name(name)) ids.push_back(*n);
    }
    // A listing that broke off is incomplete, so nothing is deleted on the strength of it.
    if (ec) return;
    std::sort(ids.begin(), ids.end());
    // `keep` was left out of `ids` but still fills one of the places.
    std::size_t room = keep.empty() ? BACKUPS_KEPT : BACKUPS_KEPT - 1;
    // With room for 4 and 6 ids, indices 0 and 1 go, the lowest numbers. Adding `room` on the left
    // avoids an unsigned wrap when there are fewer ids than room.
    for (std::size_t i = 0; i + room < ids.size(); ++i) {
        std::error_code rm;
        fs::remove_all(*dir / std::to_string(ids[i]), rm);
    }
}

// Digits alone are let through, so an id can't hold a separator or ".." and lead out of the
// folder. Whether the backup exists is left for the caller to find out.
Result<fs::path> backup_dir(const std::string& id) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail("Nothing to undo");
    auto dir = TRY(root());
    return dir / id;
}

}  // namespace kavrel::page_edit
