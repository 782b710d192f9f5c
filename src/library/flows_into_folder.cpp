#include "library/flows_into_folder.h"

#include "library/flows_fs.h"
#include "library/flows_path.h"
#include "library/path_key.h"
#include "library/io_error.h"

namespace kavrel::library {

namespace {

// A copy of a folder into itself or one of its sub-folders would copy its own growing copy, and
// a move there would leave the folder unreachable. Compares real locations, so links and ".."
// in `dest_dir` cannot hide it; the part of `dest_dir` that does not exist yet is taken as written.
Result<bool> lands_inside(const std::filesystem::path& source, const std::filesystem::path& dest_dir) {
    if (!is_folder(source)) return false;
    std::error_code ec;
    auto real_source = std::filesystem::canonical(source, ec);
    if (ec) return fail(io_error_text(ec));
    auto dest = std::filesystem::absolute(dest_dir.empty() ? std::filesystem::path(".") : dest_dir, ec);
    if (ec) return fail(io_error_text(ec));
    auto real_dest = std::filesystem::weakly_canonical(dest, ec);
    if (ec) return fail(io_error_text(ec));
    return path_starts_with(real_dest, real_source);
}

}  // namespace

Result<std::filesystem::path> prepare_into_folder(const std::string& path, const std::string& dest_dir) {
    if (!path_exists(path)) return fail("La carpeta no existe.");
    auto name = path_file_name(path);
    if (!name) return fail("Ruta de origen inválida.");
    if (has_nul(dest_dir)) return fail(NUL_IN_PATH);
    if (TRY(lands_inside(path, dest_dir))) return fail(INTO_ITSELF);
    TRY(create_dir_all(dest_dir));
    return std::filesystem::path(dest_dir) / *name;
}

}  // namespace kavrel::library
