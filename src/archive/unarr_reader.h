#pragma once
// The archive reader over libunarr, for RAR 1.5-4 archives, solid ones included.
#include "archive/archive_reader.h"

namespace kavrel::archive {

Result<std::unique_ptr<ArchiveReader>> open_unarr_rar_reader(const std::filesystem::path& path);

}  // namespace kavrel::archive
