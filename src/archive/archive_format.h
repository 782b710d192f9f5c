#pragma once
// Which reader format an archive file is opened in, decided by its name alone.
#include <filesystem>
#include <optional>

namespace kavrel::archive {

enum class ArchiveFormat { Rar, Zip, SevenZip, Tar };

// "7z" → 7z, "cbr"/"rar" → RAR, "zip"/"cbz" → ZIP (extension compared after ASCII lower-casing);
// other names are recognised as tar archives (plain or compressed) by their file name; none otherwise.
std::optional<ArchiveFormat> archive_format_for_path(const std::filesystem::path& path);

}  // namespace kavrel::archive
