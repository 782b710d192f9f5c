#pragma once
// A small decoder of uncompressed Windows bitmaps: 1, 4 and 8 bits with a palette, 16 and 32 bits
// with or without bit-field masks, 24 bits; bottom-up or top-down. Run-length and embedded
// JPEG/PNG bitmaps are refused. Alpha is not kept.
#include <cstdint>
#include <span>
#include <vector>

#include "lib/result.h"

namespace kavrel::image {

struct BmpPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, three bytes per pixel
};

// Bitmaps above this many pixels are refused, so a small file cannot ask for a huge buffer.
inline constexpr std::uint64_t MAX_BMP_PIXELS = std::uint64_t(1) << 27;

Result<BmpPixels> decode_bmp(std::span<const std::uint8_t> bytes);

}  // namespace kavrel::image
