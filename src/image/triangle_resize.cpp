#include "image/triangle_resize.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>

#include "image/resize_exact.h"
#include "image/vector_lock.h"
#include "image/vips_error.h"

namespace kavrel::image {

Result<Image> resize_triangle(const Image& in, Box size) {
    if (!in.vips()) return fail("no image to resize");
    VipsImage* out = nullptr;
    if (std::lock_guard built(vips_vector_mutex());
        vips_resize(in.vips(), &out, double(size.width) / in.width(), "vscale", double(size.height) / in.height(),
                    "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0)
        return vips_failure("cannot resize the image");
    // The scales round to whole pixels: the rare pixel too many or too few is the exact resize's to mend.
    return resize_exact(Image::adopt(out), size);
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
