#include <cstdio>

#include "library/flows.h"
#include "library/flows_copy_into_place.h"
#include "library/flows_fs.h"
#include "library/flows_into_folder.h"
#include "library/flows_path.h"
#include "library/path_key.h"
#include "library/io_error.h"

namespace kavrel::library {

namespace {

// Moves by copying when a rename cannot (another file system, for one). The source is removed
// only once the whole copy is on disk under its final name; a copy cut short leaves the source
// whole and nothing under the target's name.
Status move_by_copy(const std::filesystem::path& source, const std::filesystem::path& target) {
    TRY(copy_dir_into_place(source, target));
    std::error_code ec;
    std::filesystem::remove_all(source, ec);
    if (ec) return fail(io_error_text(ec));
    return {};
}

}  // namespace

Result<std::string> flow_move_path_blocking(const std::string& path, const std::string& dest_dir) {
    auto target = TRY(prepare_into_folder(path, dest_dir));
    if (same_path(target, path)) return path_text(path);
    if (path_exists(target)) return fail(DEST_HAS_IT);
    if (std::rename(path.c_str(), target.c_str()) == 0) return path_text(target);
    TRY(move_by_copy(path, target));
    return path_text(target);
}

}  // namespace kavrel::library
