#pragma once
// The central directory of a ZIP archive read straight from its file, for the one thing libzip
// does not tell: where an entry's data lies in the file, so a stored entry can be sent as a
// byte range of the archive. ZIP64 records are followed; split archives are not read.
#include <cstdint>
#include <vector>

#include "lib/result.h"

namespace kavrel::archive {

struct ZipDirEntry {
    std::uint16_t flags = 0;  // general purpose bits; bit 0 marks an encrypted entry
    std::uint16_t method = 0;  // 0: stored
    std::uint32_t crc = 0;
    std::uint64_t comp_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;  // of the entry's local header
};

// The entries in central-directory order (libzip's indices) of the archive open on `fd`, whose
// size is `file_size`.
Result<std::vector<ZipDirEntry>> read_zip_directory(int fd, std::uint64_t file_size);

// Where the entry's stored bytes begin: past its local header, which must be there and leave
// room for comp_size bytes before the end of the file.
Result<std::uint64_t> zip_data_offset(int fd, const ZipDirEntry& entry, std::uint64_t file_size);

}  // namespace kavrel::archive
