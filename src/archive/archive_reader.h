#pragma once
// One front-to-back reader over the archive formats that cannot be read by index (RAR, 7z, tar,
// and ZIP through its central directory when our ZIP module refused the file). libarchive reads
// 7z, tar, ZIP and RAR5; libunarr reads RAR 1.5-4, solid archives included.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "lib/result.h"

namespace kavrel::archive {

// Every sequential reader sits behind a buffer of this size.
inline constexpr std::size_t ARCHIVE_READ_BUFFER = 256 << 10;

class ArchiveReader {
public:
    enum class Step { Entry, End, Error };

    virtual ~ArchiveReader() = default;

    // Moves to the next entry in stored order; End and Error are distinct and final.
    virtual Step next() = 0;

    // The current entry's full name inside the archive ("/" between folders), as UTF-8.
    virtual const std::string& entry_name() const = 0;
    virtual bool entry_is_dir() const = 0;

    // Reads the current entry's data whole. Call at most once per entry, or skip_entry() instead.
    virtual Result<std::vector<std::uint8_t>> read_entry() = 0;
    // Moves past the current entry's data so that later entries can still be read. A walk that
    // gathers names only need not call it: next() passes over unread data by itself, cheaply.
    virtual Status skip_entry() = 0;
};

Result<std::unique_ptr<ArchiveReader>> open_archive_reader(const std::filesystem::path& path,
                                                           ArchiveFormat format);

}  // namespace kavrel::archive
