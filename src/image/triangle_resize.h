#pragma once
// Exact and fitted resizes with the triangle (bilinear) kernel, for the duplicate finder's
// difference hash and thumbnails; large pages are shrunk while they load.
#include "image/image.h"

namespace kavrel::image {

// The image scaled to exactly `size` (triangle kernel, horizontal and vertical scales apart).
Result<Image> resize_triangle(const Image& in, Box size);

// The bytes decoded for a resize to `size`: a page many times larger is shrunk while it loads,
// down to about four times `size` on each side, which moves the final pixels by a few levels at most.
Result<Image> decode_near(std::span<const std::uint8_t> bytes, Box size);

// The page scaled to fit_size of the box with the triangle kernel, as 8-bit RGB: a thumbnail
// ready to encode.
Result<Image> thumbnail_triangle(std::span<const std::uint8_t> bytes, Box box);

}  // namespace kavrel::image
