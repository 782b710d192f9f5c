#pragma once
// The archive reader over libarchive: 7z, tar (plain and compressed), ZIP by its central
// directory, and RAR (RAR5 and non-solid RAR4; the front door sends RAR4 to unarr).
#include "archive/archive_reader.h"

namespace kavrel::archive {

Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(const std::filesystem::path& path,
                                                              ArchiveFormat format);

}  // namespace kavrel::archive
