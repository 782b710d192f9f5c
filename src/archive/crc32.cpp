#include "archive/crc32.h"

#include <libdeflate.h>
#include <zlib.h>

namespace kavrel::archive {

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace kavrel::archive

// libarchive (7z, RAR, tar) and libzip check every entry through zlib's `crc32`, and in a 7z
// chapter's first read that checksum took half of the decoding. A program linking this file
// defines the symbol itself, so those libraries bind to the faster computation of the same
// function: the same results for every input, a null buffer giving the initial value 0.
extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
    if (!buf) return 0;
    return libdeflate_crc32(std::uint32_t(crc), buf, len);
}
