/*
 * Copies 4 or 8 bytes with memcpy, so p needs no alignment, and byte-swaps on big-endian hosts; no
 * length is checked, so callers must first make sure the bytes exist.
 */
#pragma once
// Little-endian loads from unaligned bytes.

#include <bit>
#include <cstdint>
#include <cstring>

namespace drovask::le {

inline std::uint32_t u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline std::uint64_t u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline float f32(const std::uint8_t* p) { return std::bit_cast<float>(u32(p)); }

} // namespace drovask::le
