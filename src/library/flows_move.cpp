#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/log.h"
#include "library/flows.h"
#include "library/flows_copy_dir.h"
#include "library/flows_fs.h"
#include "library/flows_into_folder.h"
#include "library/flows_path.h"
#include "library/path_key.h"
#include "library/io_error.h"

namespace kavrel::library {

namespace {

// The copy must be on disk before the only other copy of the user's files is removed.
Status sync_file_system(const std::filesystem::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(io_error_text(errno));
    int rc = ::syncfs(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return fail(io_error_text(err));
    return {};
}

// Moves by copying when a rename cannot (another file system, for one). The source is removed
// only once the copy is complete and on disk; a failed copy is removed and the source stays whole.
Status move_by_copy(const std::filesystem::path& source, const std::filesystem::path& target) {
    // The target is created here, not merged into: only what this call made is ever removed.
    if (::mkdir(target.c_str(), 0777) != 0) return fail(io_error_text(errno));
    auto copied = copy_dir_all(source, target);
    if (copied) copied = sync_file_system(target);
    if (!copied) {
        std::error_code ec;
        std::filesystem::remove_all(target, ec);
        if (ec) log_warn("flows", "could not remove the partial copy " + target.string() + ": " + ec.message());
        return copied;
    }
    std::error_code ec;
    std::filesystem::remove_all(source, ec);
    if (ec) return fail(io_error_text(ec));
    return {};
}

}  // namespace

Result<std::string> flow_move_path_blocking(const std::string& path, const std::string& dest_dir) {
    auto target = TRY(prepare_into_folder(path, dest_dir));
    if (same_path(target, path)) return path_text(path);
    if (path_exists(target)) return fail("El destino ya contiene una carpeta con ese nombre.");
    if (std::rename(path.c_str(), target.c_str()) == 0) return path_text(target);
    TRY(move_by_copy(path, target));
    return path_text(target);
}

}  // namespace kavrel::library
