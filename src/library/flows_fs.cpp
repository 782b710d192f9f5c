/*
 * Answers existence and folder questions through a single stat call, so a link counts as what it
 * points to. Folder trees are built by trying mkdir first and climbing to the parent only when the
 * system reports a missing one.
 */
#include "library/flows_fs.h"

#include <cerrno>

#include "library/flows_path.h"
#include "library/io_error.h"

namespace kavrel::library {

bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

std::optional<struct stat> stat_path(const std::filesystem::path& p) {
    struct stat st;
    if (has_nul(p) || ::stat(p.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool path_exists(const std::filesystem::path& p) { return stat_path(p).has_value(); }

bool is_folder(const std::filesystem::path& p) {
    auto st = stat_path(p);
    return st && S_ISDIR(st->st_mode);
}

Status create_dir_all(const std::filesystem::path& p) {
    if (p.empty()) return {};
    if (has_nul(p)) return fail(NUL_IN_PATH);
    if (::mkdir(p.c_str(), 0777) == 0) return {};
    // Saved at once, because the stat inside is_folder can overwrite errno.
    int err = errno;
    if (err != ENOENT) {
        if (is_folder(p)) return {};
        return fail(io_error_text(err));
    }
    auto parent = path_parent(p);
    if (!parent) return fail("failed to create whole tree");
    TRY(create_dir_all(*parent));
    if (::mkdir(p.c_str(), 0777) == 0) return {};
    err = errno;
    // Another process may have created the folder since the first try, which is success too.
    if (is_folder(p)) return {};
    return fail(io_error_text(err));
}

}  // namespace kavrel::library
