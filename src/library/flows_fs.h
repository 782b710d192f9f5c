#pragma once
// The small file-system steps the folder flows share: existence as the flows see it, and folder
// creation with missing parents. Failures carry the I/O error text.
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "lib/result.h"

namespace kavrel::library {

// A path holding a NUL byte cannot be handed to the system without acting on a shorter path.
inline constexpr const char* NUL_IN_PATH = "file name contained an unexpected NUL byte";
bool has_nul(const std::filesystem::path& p);

// The metadata of `p`, links followed; none when it cannot be read (a dangling link included).
std::optional<struct stat> stat_path(const std::filesystem::path& p);
bool path_exists(const std::filesystem::path& p);
bool is_folder(const std::filesystem::path& p);

// Creates `p` and its missing parents with mode 0777 before the umask; an existing folder is
// fine, the empty path does nothing.
Status create_dir_all(const std::filesystem::path& p);

}  // namespace kavrel::library
