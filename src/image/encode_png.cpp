/*
 * Writes an image out as PNG bytes without metadata, and builds an image from raw 8-bit pixels,
 * which are copied so the caller may drop its buffer afterwards.
 */
#include <vips/vips.h>

#include "image/image.h"
#include "image/vips_error.h"

namespace kavrel::image {

Result<std::vector<std::uint8_t>> Image::encode_png() const {
    if (!image_) return fail("no image to encode");
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_pngsave_buffer(image_, &buffer, &length, "strip", TRUE, nullptr) != 0)
        return vips_failure("cannot encode the image as PNG");
    std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(buffer),
                                  static_cast<const std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return out;
}

Result<Image> Image::from_pixels(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                 int bands) {
    ensure_vips();
    if (width == 0 || height == 0 || bands < 1 || bands > 4) return fail("invalid pixel buffer shape");
    // Rows must be packed without padding: 10×4 pixels of 3 bands need exactly 120 bytes.
    if (std::uint64_t(width) * height * std::uint64_t(bands) != pixels.size())
        return fail("pixel buffer size does not match its shape");
    VipsImage* out = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), int(width), int(height), bands,
                                                     VIPS_FORMAT_UCHAR);
    if (!out) return vips_failure("cannot make an image from pixels");
    // Raw bytes carry no colour meaning, so the band count decides: one or two are grey, without
    // or with alpha, three or four are sRGB.
    out->Type = bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    return adopt(out);
}

}  // namespace kavrel::image
