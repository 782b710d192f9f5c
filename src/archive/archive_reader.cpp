#include "archive/archive_reader.h"

#include <unistd.h>

#include <array>

#include "archive/libarchive_reader.h"
#include "archive/unarr_reader.h"

namespace kavrel::archive {

namespace {

// RAR 1.5-4 archives (this marker; RAR5 has its own) go to unarr: libarchive refuses the data of
// solid ones and does not check the checksum of stored entries, the usual method of comic
// archives, so a damaged page would be served as if it were whole.
bool is_rar4(const RegularFile& file) {
    static constexpr std::array<char, 7> MARKER = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    std::array<char, 7> head{};
    return ::pread(file.fd(), head.data(), head.size(), 0) == ssize_t(head.size()) && head == MARKER;
}

}  // namespace

Result<std::unique_ptr<ArchiveReader>> open_archive_reader(const std::filesystem::path& path,
                                                           ArchiveFormat format) {
    auto file = TRY(open_regular_file(path));
    if (format == ArchiveFormat::Rar && is_rar4(file)) return open_unarr_rar_reader(std::move(file), path);
    return open_libarchive_reader(std::move(file), path, format);
}

}  // namespace kavrel::archive
