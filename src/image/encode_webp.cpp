#include <vips/vips.h>
#include <webp/encode.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

// RGB(A) rows imported into the picture's YUV planes a strip at a time, so the whole image is
// never held as RGB. libwebp turns each pair of rows into YUV 4:2:0 on its own, so strips of an
// even height give the same planes as importing the image at once. Alpha planes are kept only
// when some pixel is not opaque, as libwebp's own import does.
constexpr int STRIP_ROWS = 16;

// The encoder's output appended straight to the answer, instead of into a buffer of libwebp's
// that would then be copied.
int append_output(const std::uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
    try {
        out->insert(out->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

bool import_in_strips(const Image& rgb, WebPPicture& picture) {
    const bool alpha = rgb.bands() == 4;
    const int w = picture.width, h = picture.height;
    picture.use_argb = 0;
    picture.colorspace = alpha ? WEBP_YUV420A : WEBP_YUV420;
    if (!WebPPictureAlloc(&picture)) return false;
    std::unique_ptr<VipsRegion, decltype(&g_object_unref)> region(vips_region_new(rgb.vips()), &g_object_unref);
    if (!region) return false;
    bool any_transparent = false;
    for (int top = 0; top < h; top += STRIP_ROWS) {
        const int rows = std::min(STRIP_ROWS, h - top);
        VipsRect rect{0, top, w, rows};
        if (vips_region_prepare(region.get(), &rect) != 0) return false;
        const auto* p = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get(), 0, top));
        const int stride = int(VIPS_REGION_LSKIP(region.get()));
        WebPPicture part;
        if (!WebPPictureInit(&part)) return false;
        part.width = w;
        part.height = rows;
        int ok = alpha ? WebPPictureImportRGBA(&part, p, stride) : WebPPictureImportRGB(&part, p, stride);
        if (!ok) {
            WebPPictureFree(&part);
            return false;
        }
        for (int y = 0; y < rows; ++y)
            std::memcpy(picture.y + std::size_t(top + y) * picture.y_stride, part.y + std::size_t(y) * part.y_stride,
                        std::size_t(w));
        const int uv_rows = (rows + 1) / 2, uv_w = (w + 1) / 2;
        for (int y = 0; y < uv_rows; ++y) {
            std::size_t dst = std::size_t(top / 2 + y) * picture.uv_stride, src = std::size_t(y) * part.uv_stride;
            std::memcpy(picture.u + dst, part.u + src, std::size_t(uv_w));
            std::memcpy(picture.v + dst, part.v + src, std::size_t(uv_w));
        }
        if (alpha) {
            for (int y = 0; y < rows; ++y) {
                std::uint8_t* dst = picture.a + std::size_t(top + y) * picture.a_stride;
                if (part.a) std::memcpy(dst, part.a + std::size_t(y) * part.a_stride, std::size_t(w));
                else std::memset(dst, 0xff, std::size_t(w));
            }
            any_transparent = any_transparent || part.a != nullptr;
        }
        WebPPictureFree(&part);
    }
    if (alpha && !any_transparent) {
        // The plane stays allocated inside the picture's one block; the encoder no longer sees it.
        picture.a = nullptr;
        picture.a_stride = 0;
        picture.colorspace = WEBP_YUV420;
    }
    return true;
}

// `source` is taken by value: once its pixels are in the picture, the handles here are dropped, so
// a caller that gave up its own lets the decoder and its buffers go before the long encode.
Result<std::vector<std::uint8_t>> encode_webp_of(Image source, float quality, bool lossless) {
    if (!source.vips()) return fail("no image to encode");
    if (source.width() > WEBP_MAX_SIDE || source.height() > WEBP_MAX_SIDE)
        return fail(fmt::format("Could not encode WebP: {}×{} is larger than WebP allows ({} pixels a side)",
                                source.width(), source.height(), WEBP_MAX_SIDE));
    Image rgb = TRY(source.to_srgb8_keep_alpha());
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
    std::vector<std::uint8_t> out;
    picture.writer = append_output;
    picture.custom_ptr = &out;
    bool imported = false;
    if (lossless) {
        // Lossless works on ARGB, which libwebp takes from the whole buffer.
        picture.use_argb = 1;
        size_t pixel_bytes = 0;
        // Freed once imported: the encoder works on its own ARGB copy.
        std::unique_ptr<void, decltype(&g_free)> pixels(vips_image_write_to_memory(rgb.vips(), &pixel_bytes), &g_free);
        if (!pixels) return vips_failure("Could not encode WebP: cannot read the image's pixels");
        const auto* bytes = static_cast<const std::uint8_t*>(pixels.get());
        const int stride = picture.width * (alpha ? 4 : 3);
        imported = alpha ? WebPPictureImportRGBA(&picture, bytes, stride) : WebPPictureImportRGB(&picture, bytes, stride);
    } else {
        imported = import_in_strips(rgb, picture);
    }
    rgb = Image();
    source = Image();
    if (!imported) {
        WebPPictureFree(&picture);
        return vips_failure("Could not encode WebP: cannot read the image's pixels");
    }
    int ok = WebPEncode(&config, &picture);
    WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);
    if (!ok) return fail(fmt::format("Could not encode WebP: {}", webp_error_text(error)));
    out.shrink_to_fit();  // the answer may wait a while to be written: without the growth's slack
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> Image::encode_webp(float quality, bool lossless) const {
    return encode_webp_of(*this, quality, lossless);
}

Result<std::vector<std::uint8_t>> encode_webp(Image&& image, float quality, bool lossless) {
    return encode_webp_of(std::move(image), quality, lossless);
}

}  // namespace kavrel::image
