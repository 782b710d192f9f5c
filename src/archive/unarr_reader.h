#pragma once
// The archive reader over libunarr, for RAR 1.5-4 archives, solid ones included.
#include "archive/archive_reader.h"
#include "archive/regular_file.h"

namespace kavrel::archive {

// `path` names `file` in messages; the reader keeps the file open until it is destroyed.
Result<std::unique_ptr<ArchiveReader>> open_unarr_rar_reader(RegularFile file, const std::filesystem::path& path);

}  // namespace kavrel::archive
