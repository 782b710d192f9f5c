#include "image/resize_exact.h"

#include <vips/vips.h>

#include "image/reduce_width.h"
#include "image/vector_lock.h"
#include "image/vips_error.h"

namespace kavrel::image {

namespace {

// vips_resize, which for these shrinks is its vertical reduction followed by its horizontal one;
// an 8-bit image shrunk both ways takes our horizontal pass (the same pixels, several times faster).
Result<Image> reduced(const Image& in, double hscale, double vscale) {
    VipsImage* out = nullptr;
    const double hshrink = 1.0 / hscale, vshrink = 1.0 / vscale;
    const bool ours = vips_image_get_format(in.vips()) == VIPS_FORMAT_UCHAR && hshrink > 1.0 && vshrink > 1.0 &&
                      hshrink <= MAX_REDUCE_WIDTH_SHRINK && vshrink <= MAX_REDUCE_WIDTH_SHRINK;
    if (ours) {
        // Built under the vector lock: the resampler compiles its vector code here (see vector_lock.h).
        if (std::lock_guard built(vips_vector_mutex());
            vips_reducev(in.vips(), &out, vshrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
            return vips_failure("cannot resize the image");
        Image tall = Image::adopt(out);
        if (auto narrow = TRY(reduce_width(tall, hshrink))) return std::move(*narrow);
        out = nullptr;
        if (std::lock_guard built(vips_vector_mutex());
            vips_reduceh(tall.vips(), &out, hshrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
            return vips_failure("cannot resize the image");
        return Image::adopt(out);
    }
    if (std::lock_guard built(vips_vector_mutex());
        vips_resize(in.vips(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
        return vips_failure("cannot resize the image");
    return Image::adopt(out);
}

}  // namespace

Result<Image> resize_exact(const Image& in, Box size) {
    if (!in.vips()) return fail("no image to resize");
    if (in.width() == size.width && in.height() == size.height) return in;
    double hscale = double(size.width) / in.width();
    double vscale = double(size.height) / in.height();
    Image resized = TRY(reduced(in, hscale, vscale));
    if (resized.width() == size.width && resized.height() == size.height) return resized;
    // The scales round to the nearest pixel; a pixel too many is cut off, one too few repeats the edge.
    VipsImage* fixed = nullptr;
    if (vips_embed(resized.vips(), &fixed, 0, 0, int(size.width), int(size.height), "extend", VIPS_EXTEND_COPY,
                   nullptr) != 0)
        return vips_failure("cannot resize the image");
    return Image::adopt(fixed);
}

Result<Image> Image::fit(Box box) const {
    return resize_exact(*this, fit_size(width(), height(), box));
}

}  // namespace kavrel::image
