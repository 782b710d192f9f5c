/*
 * Decodes the bytes to fit the box, converts to 8-bit sRGB without alpha, then encodes JPEG.
 */
#include "image/image.h"

namespace kavrel::image {

Result<std::vector<std::uint8_t>> thumbnail_jpeg(std::span<const std::uint8_t> bytes, Box box, int quality) {
    Image fitted = TRY(Image::decode_thumbnail(bytes, box));
    Image rgb = TRY(fitted.to_srgb8());
    return rgb.encode_jpeg(quality);
}

}  // namespace kavrel::image
