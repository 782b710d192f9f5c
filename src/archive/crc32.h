#pragma once
// CRC-32 of ZIP, gzip and 7z, computed by libdeflate: with carry-less multiplication it runs at
// about twice zlib's speed here, and a page read or written is checked in full.
#include <cstdint>
#include <span>

namespace kavrel::archive {

// Continues `crc` over `bytes`; 0 starts a new checksum.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace kavrel::archive
