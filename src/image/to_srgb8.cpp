#include <vips/vips.h>

#include "image/image.h"
#include "image/vips_error.h"

namespace kavrel::image {

Result<Image> Image::to_srgb8() const {
    if (!image_) return fail("no image to convert");
    Image current = *this;
    if (vips_image_get_interpretation(image_) != VIPS_INTERPRETATION_sRGB ||
        vips_image_get_format(image_) != VIPS_FORMAT_UCHAR) {
        VipsImage* out = nullptr;
        if (vips_colourspace(current.vips(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return vips_failure("cannot convert the image to sRGB");
        current = adopt(out);
    }
    if (current.bands() > 3) {
        VipsImage* out = nullptr;
        if (vips_extract_band(current.vips(), &out, 0, "n", 3, nullptr) != 0)
            return vips_failure("cannot drop the alpha channel");
        current = adopt(out);
    }
    if (vips_image_get_format(current.vips()) != VIPS_FORMAT_UCHAR) {
        VipsImage* out = nullptr;
        if (vips_cast(current.vips(), &out, VIPS_FORMAT_UCHAR, nullptr) != 0)
            return vips_failure("cannot convert the image to 8 bits");
        current = adopt(out);
    }
    if (current.bands() != 3) return fail("cannot convert the image to sRGB");
    return current;
}

}  // namespace kavrel::image
