#include "archive/archive_reader.h"

#include <array>
#include <fstream>

#include "archive/libarchive_reader.h"
#include "archive/unarr_reader.h"

namespace kavrel::archive {

namespace {

// RAR 1.5-4 archives (this marker; RAR5 has its own) go to unarr: libarchive refuses the data of
// solid ones and does not check the checksum of stored entries, the usual method of comic
// archives, so a damaged page would be served as if it were whole.
bool is_rar4(const std::filesystem::path& path) {
    static constexpr std::array<char, 7> MARKER = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    std::array<char, 7> head{};
    std::ifstream in(path, std::ios::binary);
    return in.read(head.data(), head.size()) && head == MARKER;
}

}  // namespace

Result<std::unique_ptr<ArchiveReader>> open_archive_reader(const std::filesystem::path& path,
                                                           ArchiveFormat format) {
    if (format == ArchiveFormat::Rar && is_rar4(path)) return open_unarr_rar_reader(path);
    return open_libarchive_reader(path, format);
}

}  // namespace kavrel::archive
