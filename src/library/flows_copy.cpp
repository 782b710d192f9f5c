#include "library/flows.h"
#include "library/flows_copy_into_place.h"
#include "library/flows_fs.h"
#include "library/flows_into_folder.h"
#include "library/flows_path.h"

namespace kavrel::library {

Result<std::string> flow_copy_path_blocking(const std::string& path, const std::string& dest_dir) {
    auto target = TRY(prepare_into_folder(path, dest_dir));
    // Also the answer when `dest_dir` is the folder's own parent.
    if (path_exists(target)) return fail(DEST_HAS_IT);
    TRY(copy_dir_into_place(path, target));
    return path_text(target);
}

}  // namespace kavrel::library
