#pragma once
// The archive reader over libarchive: 7z, tar (plain and compressed), ZIP by its central
// directory, and RAR (RAR5 and non-solid RAR4; the front door sends RAR4 to unarr).
#include "archive/archive_reader.h"
#include "archive/regular_file.h"

namespace kavrel::archive {

// `path` names `file` in messages; the reader keeps the file open until it is destroyed.
Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(RegularFile file, const std::filesystem::path& path,
                                                              ArchiveFormat format);

}  // namespace kavrel::archive
