/*
 * Turns one page's encoded bytes into a new encoded page. transform_page decodes, then takes the
 * half, the crop and the turn in that order, and encodes by the format found in the bytes. The
 * order matters: crop fractions are measured on the chosen half, before it is turned. The helpers
 * return the image unchanged when they have nothing to do.
 */
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/image.h"
#include "image/vips_error.h"
#include "page_edit/transform.h"

namespace kavrel::page_edit {

namespace {

// Converting a float outside the integer's range is undefined in C++, so such values are caught
// first. The negated test also catches not-a-number, for which every ordered comparison is false.
std::uint32_t saturate(float v) {
    if (!(v > 0)) return 0;  // negatives and not-a-number
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(v);
}

Result<image::Image> extract(const image::Image& img, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                             std::uint32_t h) {
    if (x == 0 && y == 0 && w == img.width() && h == img.height()) return img;
    VipsImage* out = nullptr;
    if (vips_extract_area(img.vips(), &out, int(x), int(y), int(w), int(h), nullptr) != 0)
        return image::vips_failure("extract_area");
    return image::Image::adopt(out);
}

}  // namespace

Result<image::Image> page_half(const image::Image& img, Half half) {
    std::uint32_t w = img.width(), left_w = w / 2;
    std::uint32_t x = half == Half::Left ? 0 : left_w;
    std::uint32_t hw = half == Half::Left ? left_w : w - left_w;
    return extract(img, x, 0, hw, img.height());
}

namespace {

// The angles are clockwise. A value other than 90, 180 or 270 leaves the page as it is.
Result<image::Image> turn(const image::Image& img, std::uint32_t rotate) {
    VipsAngle angle;
    switch (rotate) {
        case 90: angle = VIPS_ANGLE_D90; break;
        case 180: angle = VIPS_ANGLE_D180; break;
        case 270: angle = VIPS_ANGLE_D270; break;
        default: return img;
    }
    VipsImage* out = nullptr;
    if (vips_rot(img.vips(), &out, angle, nullptr) != 0) return image::vips_failure("rot");
    return image::Image::adopt(out);
}

bool is_grey_or_rgb8(const image::Image& img) {
    return vips_image_get_format(img.vips()) == VIPS_FORMAT_UCHAR && (img.bands() == 1 || img.bands() == 3);
}

}  // namespace

std::array<std::uint32_t, 4> crop_rect(std::uint32_t width, std::uint32_t height, const Crop& crop) {
    float w = float(width), h = float(height);
    auto [left, top, right, bottom] = crop;
    std::uint32_t x = saturate(std::round(left * w));
    std::uint32_t y = saturate(std::round(top * h));
    std::uint32_t cw = saturate(std::round((1.0f - left - right) * w));
    std::uint32_t ch = saturate(std::round((1.0f - top - bottom) * h));
    // Start and size are rounded separately and can overshoot together. On a width of 10 with 0.25
    // cut from the left, x is 2.5 rounded to 3 and the width 7.5 rounded to 8, which would end at
    // 11; the clamp makes it 7. The lower bound keeps at least one pixel.
    cw = std::clamp<std::uint32_t>(cw, 1, width - x);
    ch = std::clamp<std::uint32_t>(ch, 1, height - y);
    return {x, y, cw, ch};
}

Result<Transformed> transform_page(std::span<const std::uint8_t> bytes, std::optional<Half> half,
                                   std::optional<Crop> crop, std::uint32_t rotate) {
    image::ensure_vips();
    auto format = image::sniff_format(bytes);
    auto decoded = image::Image::decode(bytes);
    if (!decoded) return fail("Can't decode page: " + decoded.error());
    image::Image img = std::move(*decoded);

    if (half) {
        // The left half of a page 1 pixel wide has no columns, so there is nothing for a crop to
        // keep.
        if (*half == Half::Left && img.width() / 2 == 0 && crop)
            return fail("Can't crop the empty half of a page 1 pixel wide");
        img = TRY(page_half(img, *half));
    }
    if (crop) {
        auto [x, y, w, h] = crop_rect(img.width(), img.height(), *crop);
        img = TRY(extract(img, x, y, w, h));
    }
    img = TRY(turn(img, rotate));

    Transformed out;
    switch (format) {
        case image::Format::Jpeg: {
            // Grey and three-band 8-bit images are encoded as they are, so a grey page stays grey;
            // other layouts, such as four bands, are converted to sRGB first.
            if (!is_grey_or_rgb8(img)) img = TRY(img.to_srgb8());
            out.bytes = TRY(img.encode_jpeg(92));
            out.ext = "jpg";
            break;
        }
        case image::Format::Webp: {
            img = TRY(img.has_alpha() ? img.to_srgb8_keep_alpha() : img.to_srgb8());
            out.bytes = TRY(img.encode_webp(100.0f, true));
            out.ext = "webp";
            break;
        }
        // Every format other than JPEG and WebP is written as PNG, so the extension can differ
        // from the source's.
        default:
            out.bytes = TRY(img.encode_png());
            out.ext = "png";
    }
    return out;
}

}  // namespace kavrel::page_edit
