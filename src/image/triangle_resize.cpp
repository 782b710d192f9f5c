#include "image/triangle_resize.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>

#include "image/vips_error.h"

namespace kavrel::image {

Result<Image> resize_triangle(const Image& in, Box size) {
    if (!in.vips()) return fail("no image to resize");
    if (in.width() == size.width && in.height() == size.height) return in;
    double hscale = double(size.width) / in.width();
    double vscale = double(size.height) / in.height();
    VipsImage* out = nullptr;
    if (vips_resize(in.vips(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0)
        return vips_failure("cannot resize the image");
    Image resized = Image::adopt(out);
    if (resized.width() == size.width && resized.height() == size.height) return resized;
    // Rounding may leave a pixel too many (cut off) or too few (the edge repeated).
    VipsImage* fixed = nullptr;
    if (vips_embed(resized.vips(), &fixed, 0, 0, int(size.width), int(size.height), "extend", VIPS_EXTEND_COPY,
                   nullptr) != 0)
        return vips_failure("cannot resize the image");
    return Image::adopt(fixed);
}

Result<Image> decode_near(std::span<const std::uint8_t> bytes, Box size) {
    Format format = sniff_format(bytes);
    Box full = TRY(header_size(bytes, format));
    const Box near{size.width * 4, size.height * 4};
    if (full.width <= 2 * near.width || full.height <= 2 * near.height) return Image::decode(bytes);
    // The smallest box of the page's shape that still covers `near` on both sides.
    double scale = std::max(double(near.width) / full.width, double(near.height) / full.height);
    Box cover{std::uint32_t(std::ceil(full.width * scale)), std::uint32_t(std::ceil(full.height * scale))};
    return Image::decode_fitted(bytes, cover);
}

Result<Image> thumbnail_triangle(std::span<const std::uint8_t> bytes, Box box) {
    Format format = sniff_format(bytes);
    Box full = TRY(header_size(bytes, format));
    Box size = fit_size(full.width, full.height, box);
    Image loaded = TRY(decode_near(bytes, size));
    Image fitted = TRY(resize_triangle(loaded, size));
    return fitted.to_srgb8();
}

}  // namespace kavrel::image
