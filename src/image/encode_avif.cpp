#include <vips/vips.h>

#include <algorithm>

#include "image/image.h"
#include "image/vips_error.h"

namespace kavrel::image {

Result<std::vector<std::uint8_t>> Image::encode_avif(int quality) const {
    if (!image_) return fail("no image to encode");
    Image rgb = TRY(to_srgb8_keep_alpha());
    void* buffer = nullptr;
    size_t length = 0;
    // vips takes the encoder's CPU effort (0 to 9) and hands the AV1 encoder the speed 9 - effort.
    const int effort = 9 - std::min(AVIF_SPEED, 9);
    if (vips_heifsave_buffer(rgb.vips(), &buffer, &length, "Q", std::clamp(quality, 1, 100), "compression",
                             VIPS_FOREIGN_HEIF_COMPRESSION_AV1, "effort", effort, "strip", TRUE, nullptr) != 0) {
        std::string text = vips_error_text("");
        // vips_error_text starts with ": " when only the library's own text is there.
        if (text.starts_with(": ")) text.erase(0, 2);
        return fail(text.empty() ? "encoder failure" : text);
    }
    std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(buffer),
                                  static_cast<const std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return out;
}

}  // namespace kavrel::image
