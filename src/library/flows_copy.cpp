#include "library/flows.h"
#include "library/flows_copy_dir.h"
#include "library/flows_fs.h"
#include "library/flows_into_folder.h"
#include "library/flows_path.h"

namespace kavrel::library {

Result<std::string> flow_copy_path_blocking(const std::string& path, const std::string& dest_dir) {
    auto target = TRY(prepare_into_folder(path, dest_dir));
    // Also the answer when `dest_dir` is the folder's own parent.
    if (path_exists(target)) return fail("El destino ya contiene una carpeta con ese nombre.");
    TRY(copy_dir_all(path, target));
    return path_text(target);
}

}  // namespace kavrel::library
