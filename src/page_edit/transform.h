#pragma once
// The one page transform: half, crop, turn, and encoding back into the source's family.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/image.h"
#include "lib/result.h"

namespace kavrel::page_edit {

enum class Half { Left, Right };

// Fractions cut from each edge: left, top, right, bottom.
using Crop = std::array<float, 4>;

struct Transformed {
    std::vector<std::uint8_t> bytes;
    std::string ext;  // "jpg", "webp" or "png"
};

// The crop rectangle (x, y, w, h) on an image of width × height, rounded in single precision.
std::array<std::uint32_t, 4> crop_rect(std::uint32_t width, std::uint32_t height, const Crop& crop);

// The left half is columns 0 to floor(width / 2) - 1; an odd column goes to the right half.
Result<image::Image> page_half(const image::Image& img, Half half);

Result<Transformed> transform_page(std::span<const std::uint8_t> bytes, std::optional<Half> half,
                                   std::optional<Crop> crop, std::uint32_t rotate);

}  // namespace kavrel::page_edit
