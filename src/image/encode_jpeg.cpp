/*
 * Encodes the image in memory as a JPEG without metadata and returns the bytes in a vector that
 * owns them.
 */
#include <vips/vips.h>

#include "image/image.h"
#include "image/vips_error.h"

namespace kavrel::image {

Result<std::vector<std::uint8_t>> Image::encode_jpeg(int quality) const {
    if (!image_) return fail("no image to encode");
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(image_, &buffer, &length, "Q", quality, "strip", TRUE, nullptr) != 0)
        return vips_failure("cannot encode the image as JPEG");
    std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(buffer),
                                  static_cast<const std::uint8_t*>(buffer) + length);
    // vips allocated this buffer through GLib, so g_free must release it after the copy.
    g_free(buffer);
    return out;
}

}  // namespace kavrel::image
