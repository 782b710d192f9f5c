#pragma once
// Backups of the files an edit changes: one numbered folder per edit in the page-edit folder,
// holding a copy of each changed chapter file and the record "manifest.json" of where each
// belongs. Only the five newest are kept.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::page_edit {

struct BackupEntry {
    std::string original;
    bool zip = false;
    std::optional<std::string> replaced_by;
    bool created = false;
    std::string backup;
    bool operator==(const BackupEntry&) const = default;
};

struct Manifest {
    std::string title;
    std::string series_path;
    std::uint64_t created = 0;
    std::uint64_t kept = 0;
    std::uint64_t deleted = 0;
    std::vector<BackupEntry> entries;
    std::vector<std::array<std::uint64_t, 4>> unremap;
    std::vector<std::array<std::uint64_t, 2>> unchapter_map;
    bool operator==(const Manifest&) const = default;
};

using PathSet = std::set<std::filesystem::path>;
using FileList = std::vector<std::pair<std::filesystem::path, bool>>;

inline constexpr std::size_t BACKUPS_KEPT = 5;

// Copies the changed files of `files` and records `new_targets`; the undo id, or a message (the
// folder is gone again after a failure).
Result<std::string> backup(const FileList& files, const PathSet& changed, const FileList& new_targets,
                           Manifest manifest);
// The same without pruning and without taking edit_lock, for a thread working on behalf of one
// that holds it.
Result<std::string> backup_unpruned(const FileList& files, const PathSet& changed, const FileList& new_targets,
                                    Manifest manifest);
// Keeps the BACKUPS_KEPT numbered entries with the highest ids, and always `keep`.
void prune_backups(const std::string& keep);

// Compact JSON, keys in record order.
std::string manifest_json(const Manifest& m);
// The manifest of a backup folder (object or bare array form), or none.
std::optional<Manifest> read_manifest(const std::filesystem::path& folder);
// Rewrites "manifest.json" through a temporary, so a crash leaves the old or the new record.
Status write_manifest(const std::filesystem::path& folder, const Manifest& m);

Result<std::filesystem::path> backup_dir(const std::string& id);

// A backup folder's name read as its number: an optional "+", then unsigned decimal digits.
std::optional<std::uint64_t> numeric_name(std::string_view name);
// Copies a file over `to` and syncs it; the I/O error's text on failure.
Status copy_file_synced(const std::filesystem::path& from, const std::filesystem::path& to);

struct EditHistoryItem {
    std::string id;
    std::string title;
    std::string seriesPath;
    std::uint64_t created = 0;
    std::uint64_t kept = 0;
    std::uint64_t deleted = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool available = false;
};
KAVREL_JSON_RECORD(EditHistoryItem, id, title, seriesPath, created, kept, deleted, files, bytes, available)

struct UndoResult {
    std::string seriesPath;
    std::vector<std::array<std::uint64_t, 4>> remap;
    std::vector<std::array<std::uint64_t, 2>> chapterMap;
};
KAVREL_JSON_RECORD(UndoResult, seriesPath, remap, chapterMap)

std::uint64_t dir_bytes(const std::filesystem::path& folder);
Result<std::vector<EditHistoryItem>> history_impl();
Result<UndoResult> undo_impl(const std::string& undo_id);
Status discard_page_edit(const std::string& undo_id);

}  // namespace kavrel::page_edit
