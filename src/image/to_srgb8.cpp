/*
 * Brings an image to 8-bit sRGB, with or without alpha. Both Image methods rely on in_colourspace8
 * for colour and depth, then on first_bands to cut surplus bands; to_srgb8 builds on
 * to_srgb8_keep_alpha, and a failed step ends the conversion with its error.
 */
#include <vips/vips.h>

#include "image/convert8.h"
#include "image/image.h"
#include "image/vips_error.h"

namespace kavrel::image {

Result<Image> in_colourspace8(const Image& in, VipsInterpretation space) {
    if (!in.vips()) return fail("no image to convert");
    Image current = in;
    // An image already 8-bit in the wanted space skips both steps and is returned as it came.
    if (vips_image_get_interpretation(in.vips()) != space || vips_image_get_format(in.vips()) != VIPS_FORMAT_UCHAR) {
        VipsImage* out = nullptr;
        if (vips_colourspace(current.vips(), &out, space, nullptr) != 0)
            return vips_failure(space == VIPS_INTERPRETATION_B_W ? "cannot convert the image to grey"
                                                                 : "cannot convert the image to sRGB");
        current = Image::adopt(out);
    }
    // Tested on the converted image, so the cast runs only if the conversion left another format.
    if (vips_image_get_format(current.vips()) != VIPS_FORMAT_UCHAR) {
        VipsImage* out = nullptr;
        if (vips_cast(current.vips(), &out, VIPS_FORMAT_UCHAR, nullptr) != 0)
            return vips_failure("cannot convert the image to 8 bits");
        current = Image::adopt(out);
    }
    return current;
}

namespace {

// The first `bands` bands of an image that has more.
Result<Image> first_bands(const Image& in, int bands) {
    if (in.bands() <= bands) return in;
    VipsImage* out = nullptr;
    if (vips_extract_band(in.vips(), &out, 0, "n", bands, nullptr) != 0)
        return vips_failure("cannot drop the alpha channel");
    return Image::adopt(out);
}

}  // namespace

Result<Image> Image::to_srgb8_keep_alpha() const {
    Image current = TRY(first_bands(TRY(in_colourspace8(*this, VIPS_INTERPRETATION_sRGB)), 4));
    // first_bands sets only an upper limit, so a result of one or two bands fails here.
    if (current.bands() != 3 && current.bands() != 4) return fail("cannot convert the image to sRGB");
    return current;
}

Result<Image> Image::to_srgb8() const {
    // Four bands become three: alpha is dropped, not blended onto a background.
    Image current = TRY(first_bands(TRY(to_srgb8_keep_alpha()), 3));
    if (current.bands() != 3) return fail("cannot convert the image to sRGB");
    return current;
}

}  // namespace kavrel::image
