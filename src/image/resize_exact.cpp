#include "image/resize_exact.h"

#include <vips/vips.h>

#include "image/vector_lock.h"
#include "image/vips_error.h"

namespace kavrel::image {

Result<Image> resize_exact(const Image& in, Box size) {
    if (!in.vips()) return fail("no image to resize");
    if (in.width() == size.width && in.height() == size.height) return in;
    double hscale = double(size.width) / in.width();
    double vscale = double(size.height) / in.height();
    VipsImage* out = nullptr;
    // Built under the vector lock: the resampler compiles its vector code here (see vector_lock.h).
    if (std::lock_guard built(vips_vector_mutex());
        vips_resize(in.vips(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
        return vips_failure("cannot resize the image");
    Image resized = Image::adopt(out);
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
