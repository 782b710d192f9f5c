/*
 * Renames a folder within its own parent: the new name is trimmed, checked and joined to the
 * parent, and the target must be free before the rename.
 */
#include <cerrno>
#include <cstdio>

#include "library/flows.h"
#include "library/flows_fs.h"
#include "library/flows_path.h"
#include "library/path_key.h"
#include "library/io_error.h"
#include "lib/text.h"

namespace kavrel::library {

Result<std::string> flow_rename_path_blocking(const std::string& path, const std::string& new_name) {
    if (!path_exists(path)) return fail("La carpeta no existe.");
    std::string_view name = trim_unicode_ws(new_name);
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos)
        return fail("Nombre de carpeta inválido.");
    auto parent = path_parent(path);
    if (!parent) return fail("La carpeta no tiene carpeta padre.");
    auto target = *parent / name;
    // Has to come before the existence test, which would find the folder itself and report the
    // name as taken.
    if (same_path(target, path)) return path_text(path);
    if (path_exists(target)) return fail("Ya existe una carpeta con ese nombre.");
    // path_exists answers false for a path with a NUL, so such a name gets this far; c_str() would
    // cut it short.
    if (has_nul(target)) return fail(NUL_IN_PATH);
    // One rename: a folder never lives in two places, and nothing is copied behind the user's back.
    if (std::rename(path.c_str(), target.c_str()) != 0) return fail(io_error_text(errno));
    return path_text(target);
}

}  // namespace kavrel::library
