/*
 * Lists the backups, puts one back or throws one away. The list skips folders without a numeric
 * name or a readable record. An undo runs under edit_lock: it removes what the edit created,
 * brings back each copy, and deletes the backup only after all of that succeeded, so a failed undo
 * leaves it in place. The page mappings it returns come unchanged from the record.
 */
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "library/io_error.h"
#include "lib/text.h"
#include "page_edit/backup.h"
#include "page_edit/page_edit.h"
#include "page_edit/unit.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;

// Sums file sizes through all subfolders; what can't be read counts as nothing, so this never
// fails.
std::uint64_t dir_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (fs::is_directory(it->path(), e)) {
            total += dir_bytes(it->path());
            continue;
        }
        auto st = fs::symlink_status(it->path(), e);
        if (e) continue;
        // A link that doesn't lead to a directory counts with its own length, because file_size
        // would follow it.
        if (fs::is_symlink(st)) {
            struct stat link {};
            if (::lstat(it->path().c_str(), &link) == 0) total += std::uint64_t(link.st_size);
        } else {
            auto size = fs::file_size(it->path(), e);
            if (!e) total += size;
        }
    }
    return total;
}

namespace {

// Asks only whether the folders holding the originals still exist, as when a drive isn't mounted.
// The originals themselves may be missing, since undo puts them back.
bool available(const Manifest& m) {
    for (const auto& e : m.entries) {
        fs::path original(e.original);
        if (!original.has_parent_path()) return false;
        std::error_code ec;
        if (!fs::exists(original.parent_path(), ec)) return false;
    }
    return true;
}

// Removes what lies at `path` itself: a link goes, never the content of what it points at.
Status remove_path(const fs::path& path) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    // Nothing at the path counts as done, so an undo repeated after a partial failure gets past
    // this step.
    if (ec || !fs::exists(st)) return {};
    if (fs::is_directory(st)) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec) return fail(library::io_error_text(ec));
    return {};
}

Status restore_archive(const BackupEntry& e) {
    fs::path original(e.original);
    // The copy goes to a temporary in the same folder first, so the volume is replaced by one
    // rename and never stands half written under its own name.
    fs::path temp = fs::path(original).replace_extension("cbz.part");
    TRY(copy_file_synced(e.backup, temp));
    std::error_code ec;
    fs::rename(temp, original, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(library::io_error_text(ec));
    }
    return {};
}

// Clears the images now in the folder, including those the edit added, then copies the saved ones
// back. Files of other kinds stay.
Status restore_folder(const BackupEntry& e) {
    fs::path original(e.original);
    std::error_code ec;
    fs::create_directories(original, ec);
    if (ec) return fail(library::io_error_text(ec));
    for (const auto& img : image_files_in(original)) {
        fs::remove(img, ec);
        if (ec) return fail(library::io_error_text(ec));
    }
    // Temporaries of an edit that was cut short hold nothing the copies don't.
    for (fs::directory_iterator it(original, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.starts_with(".kavrel-edit-") && name.ends_with(".tmp")) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    ec.clear();
    for (const auto& img : image_files_in(e.backup)) TRY(copy_file_synced(img, original / img.filename()));
    return {};
}

}  // namespace

Result<std::vector<EditHistoryItem>> history_impl() {
    auto dir = TRY(root());
    std::vector<EditHistoryItem> items;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        auto number = numeric_name(name);
        if (!number) continue;
        auto m = read_manifest(it->path());
        if (!m) continue;
        EditHistoryItem item;
        item.id = name;
        item.title = m->title;
        item.seriesPath = m->series_path;
        // A record without a time, such as the bare array form, falls back to the folder's number,
        // which backup_unpruned takes from the clock in milliseconds.
        item.created = m->created != 0 ? m->created : *number;
        item.kept = m->kept;
        item.deleted = m->deleted;
        item.files = m->entries.size();
        item.bytes = dir_bytes(it->path());
        item.available = available(*m);
        items.push_back(std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.created > b.created; });
    return items;
}

Result<UndoResult> undo_impl(const std::string& undo_id) {
    std::lock_guard lock(edit_lock());
    auto folder = TRY(backup_dir(undo_id));
    auto m = read_manifest(folder);
    if (!m) return fail("This edit can no longer be undone");
    // All removals come before the first restore, so none of them can delete a file that was just
    // put back.
    for (const auto& e : m->entries)
        if (e.created) TRY(remove_path(e.original));
    for (const auto& e : m->entries) {
        if (e.created) continue;
        if (e.replaced_by) {
            std::error_code ec;
            // symlink_status doesn't follow links, so a dangling link at this path is found and
            // removed too.
            if (fs::exists(fs::symlink_status(*e.replaced_by, ec))) {
                fs::remove(*e.replaced_by, ec);
                if (ec) return fail(library::io_error_text(ec));
            }
        }
        if (e.zip) TRY(restore_archive(e));
        else TRY(restore_folder(e));
    }
    std::error_code ignored;
    // The files are already restored, so a leftover backup folder isn't reported as a failed undo.
    fs::remove_all(folder, ignored);
    bump_epoch();
    return UndoResult{m->series_path, m->unremap, m->unchapter_map};
}

// Deletes only the backup; the chapter files stay as the edit left them, so the epoch isn't
// bumped.
Status discard_page_edit(const std::string& undo_id) {
    std::lock_guard lock(edit_lock());
    auto folder = TRY(backup_dir(undo_id));
    std::error_code ec;
    // remove_all reports nothing for a missing folder; the user should hear it is gone.
    if (!fs::exists(fs::symlink_status(folder, ec))) return fail(library::io_error_text(ENOENT));
    fs::remove_all(folder, ec);
    if (ec) return fail(library::io_error_text(ec));
    return {};
}

}  // namespace kavrel::page_edit
