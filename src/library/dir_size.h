#pragma once
// The size of everything under a folder, and the count of its files per extension. Symbolic links
// to folders are followed, but each real folder is counted once, so a link cycle ends.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "lib/result.h"

namespace kavrel::library {

// Lower-cased extension -> number of files with it, in byte order of the extension.
using FormatCounts = std::map<std::string, std::uint64_t>;

// Total bytes of every non-folder entry below `folder` (a link counts as itself, hidden files and
// generated folders included); each file's lower-cased extension is counted in `formats`.
// A folder that cannot be listed adds nothing.
std::uint64_t dir_size_and_formats(const std::filesystem::path& folder, FormatCounts& formats);
std::uint64_t dir_size_bytes(const std::filesystem::path& folder);

// A folder's total size, a file's own size, or "Not found: {}".
Result<std::uint64_t> library_bytes_impl(const std::string& path);

}  // namespace kavrel::library
