#include <vips/vips.h>
#include <webp/encode.h>

#include <fmt/format.h>

#include <algorithm>

#include "image/image.h"
#include "image/vips_error.h"

namespace kavrel::image {

namespace {

const char* webp_error_text(WebPEncodingError e) {
    switch (e) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimensions";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition too big";
        case VP8_ENC_ERROR_BAD_WRITE: return "write failed";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
        case VP8_ENC_ERROR_USER_ABORT: return "aborted";
        default: return "encoder failure";
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> Image::encode_webp(float quality, bool lossless) const {
    if (!image_) return fail("no image to encode");
    if (width() > WEBP_MAX_SIDE || height() > WEBP_MAX_SIDE)
        return fail(fmt::format("Could not encode WebP: {}×{} is larger than WebP allows ({} pixels a side)", width(),
                                height(), WEBP_MAX_SIDE));
    Image rgb = TRY(to_srgb8_keep_alpha());
    auto pixels = TRY(rgb.pixels8());
    const bool alpha = rgb.bands() == 4;

    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail("Could not encode WebP: libwebp version mismatch");
    config.quality = std::clamp(quality, 0.0f, 100.0f);
    config.lossless = lossless ? 1 : 0;
    // Lossless means every pixel back, also the colour under fully transparent ones.
    config.exact = lossless ? 1 : 0;
    if (!WebPValidateConfig(&config)) return fail("Could not encode WebP: invalid configuration");

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return fail("Could not encode WebP: libwebp version mismatch");
    picture.width = int(rgb.width());
    picture.height = int(rgb.height());
    picture.use_argb = lossless ? 1 : 0;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int stride = picture.width * (alpha ? 4 : 3);
    int imported = alpha ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                         : WebPPictureImportRGB(&picture, pixels.data(), stride);
    pixels = {};  // the picture holds its own copy
    if (!imported) {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
        return fail("Could not encode WebP: out of memory");
    }
    int ok = WebPEncode(&config, &picture);
    WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);
    if (!ok) {
        WebPMemoryWriterClear(&writer);
        return fail(fmt::format("Could not encode WebP: {}", webp_error_text(error)));
    }
    std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return out;
}

}  // namespace kavrel::image
