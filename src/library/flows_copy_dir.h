#pragma once
// The recursive folder copy behind moving and copying folders.
#include <filesystem>

#include "lib/result.h"

namespace kavrel::library {

inline constexpr const char* NOT_A_REGULAR_FILE =
    "the source path is neither a regular file nor a symlink to a regular file";

// Copies one file's content and permission bits to `to`, links followed. Anything that is not a
// regular file (a link to a folder, a socket, a device, a pipe) is refused before it is opened.
// An existing `to` is never overwritten, and a copy that fails part-way is removed.
Status copy_file_to(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `target` with its parents, then copies every entry of `source` in the order the system
// lists them: sub-folders (not links to them) recursively, everything else as a file. The first
// error ends the copy; what was copied before it stays.
Status copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace kavrel::library
