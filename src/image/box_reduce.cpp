/*
 * Brings an image to exact pixel dimensions and works out the size that fits it under given
 * maximums. The reduction runs in up to three passes, each on the previous one's result: a box
 * shrink, a nearest-neighbour resize, then an embed that settles the final size.
 */
#include <vips/vips.h>

#include <cmath>

#include "image/image.h"
#include "image/resize_exact.h"
#include "image/vector_lock.h"
#include "image/vips_error.h"

namespace kavrel::image {

Result<Image> Image::resize_to(Box size) const { return resize_exact(*this, size); }

Result<Image> Image::reduce_box(Box size) const {
    if (!image_) return fail("no image to reduce");
    if (size.width == 0 || size.height == 0) return fail("cannot reduce an image to nothing");
    if (width() == size.width && height() == size.height) return *this;
    Image current = *this;
    const double hshrink = double(width()) / size.width, vshrink = double(height()) / size.height;
    if (hshrink > 1 || vshrink > 1) {
        VipsImage* out = nullptr;
        // Clamping to 1.0 leaves a side that must grow for the resize below: 100×50 to 50×100
        // gives factors 2 and 0.5, so only the width shrinks here.
        if (vips_shrink(current.vips(), &out, std::max(hshrink, 1.0), std::max(vshrink, 1.0), nullptr) != 0)
            return vips_failure("cannot reduce the image");
        current = adopt(out);
    }
    if (current.width() != size.width || current.height() != size.height) {
        // Enlarged sides, and the pixel the shrink's rounding left over either way.
        VipsImage* out = nullptr;
        // The lock lives as long as the if statement, so it covers the resize call and is released
        // before the result is adopted.
        if (std::lock_guard built(vips_vector_mutex());
            vips_resize(current.vips(), &out, double(size.width) / current.width(), "vscale",
                        double(size.height) / current.height(), "kernel", VIPS_KERNEL_NEAREST, nullptr) != 0)
            return vips_failure("cannot reduce the image");
        current = adopt(out);
        // Should rounding still miss the size, the right and bottom edges are cropped or filled by
        // repeating the border pixels.
        if (current.width() != size.width || current.height() != size.height) {
            VipsImage* fixed = nullptr;
            if (vips_embed(current.vips(), &fixed, 0, 0, int(size.width), int(size.height), "extend",
                           VIPS_EXTEND_COPY, nullptr) != 0)
                return vips_failure("cannot reduce the image");
            current = adopt(fixed);
        }
    }
    return current;
}

// A maximum of zero means no limit on that side; no value means there is nothing to reduce.
std::optional<Box> limit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                              std::uint32_t max_height) {
    if (width == 0 || height == 0) return std::nullopt;
    const bool over = (max_width != 0 && width > max_width) || (max_height != 0 && height > max_height);
    if (!over) return std::nullopt;
    const double bw = max_width ? max_width : 4294967295.0, bh = max_height ? max_height : 4294967295.0;
    const double ratio = std::min(bw / width, bh / height);
    // The floor of 1 keeps thin images alive: 5000×1 limited to width 100 has ratio 0.02, giving
    // 100×1 instead of 100×0.
    auto side = [&](std::uint32_t v) { return std::uint32_t(std::max(1.0, std::round(v * ratio))); };
    return Box{side(width), side(height)};
}

}  // namespace kavrel::image
