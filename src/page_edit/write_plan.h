#pragma once
// Writing an edit: every changed target's new content goes to temporaries beside it
// (write_targets), then the temporaries are renamed into place in a fixed order (commit_plan).
// Until the commit starts no file of the library has changed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "page_edit/backup.h"
#include "page_edit/sources.h"
#include "page_edit/transform.h"
#include "page_edit/unit.h"

namespace kavrel::page_edit {

// One kept page: which source page goes where, under which name, transformed how.
struct Assign {
    std::filesystem::path target;
    std::string name;
    std::string final_name;
    std::size_t source = 0;
    std::optional<Crop> crop;
    std::uint32_t rotate = 0;
    std::optional<Half> half;
};

struct WritePlan {
    std::vector<std::pair<std::filesystem::path, bool>> emptied;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> archive_swaps;
    std::vector<std::filesystem::path> converted;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> set_aside;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> folder_swaps;
    // Folder volumes this edit created, removed again when the write is discarded.
    std::vector<std::filesystem::path> new_folders;
};

using EditProgressFn = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& label)>;

struct WriteInputs {
    const std::vector<Assign>& assigns;
    const std::vector<UnitPage>& pages;
    const FileList& files;
    const FileList& new_targets;
    const PathSet& changed;
    const std::map<std::size_t, std::vector<std::uint8_t>>& transformed;
};

Status write_targets(const WriteInputs& in, Sources& sources, std::uint64_t& done, const EditProgressFn& progress,
                     WritePlan& plan);
// The backup of the changed files (see backup) and write_targets at once, on two threads: neither
// needs the other, and the disk takes both streams together instead of one after the other. Both
// are on disk when this returns; nothing of the library has changed. The backup's undo id; on a
// failure of either, the temporaries and the backup folder are gone again and the message is the
// backup's when both failed.
Result<std::string> backup_and_write(const WriteInputs& in, Manifest manifest, Sources& sources, std::uint64_t& done,
                                     const EditProgressFn& progress, WritePlan& plan);
Status commit_plan(const WritePlan& plan, const std::vector<UnitPage>& pages, const PathSet& changed);
// After a failed write: removes every temporary and new folder volume (failures ignored).
void discard_plan(const WritePlan& plan);

}  // namespace kavrel::page_edit
