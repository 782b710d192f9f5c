/*
 * Answers whether an image carries alpha, converts it to 8-bit grey and copies its pixels out. The
 * conversion settles alpha on the source, then trims the result to one or two bands, and pixels8
 * runs whatever pipeline is still pending.
 */
#include <vips/vips.h>

#include "image/convert8.h"
#include "image/image.h"
#include "image/vector_lock.h"
#include "image/vips_error.h"

namespace kavrel::image {

bool Image::has_alpha() const {
    if (!image_) return false;
    int b = bands();
    auto type = vips_image_get_interpretation(image_);
    bool grey = type == VIPS_INTERPRETATION_B_W || type == VIPS_INTERPRETATION_GREY16;
    // Four bands under a grey tag, or two under another, count as no alpha.
    return grey ? b == 2 : b == 4;
}

Result<Image> Image::to_grey8() const {
    if (!image_) return fail("no image to convert");
    const bool alpha = has_alpha();
    Image current = TRY(in_colourspace8(*this, VIPS_INTERPRETATION_B_W));
    const int want = alpha ? 2 : 1;
    if (current.bands() > want) {
        VipsImage* out = nullptr;
        if (alpha) {
            // Grey band and the last (alpha) band.
            VipsImage* parts[2] = {nullptr, nullptr};
            // With four bands this takes bands 0 and 3; the colour bands between are dropped.
            if (vips_extract_band(current.vips(), &parts[0], 0, nullptr) != 0 ||
                vips_extract_band(current.vips(), &parts[1], current.bands() - 1, nullptr) != 0) {
                if (parts[0]) release_vips_image(parts[0]);
                return vips_failure("cannot convert the image to grey");
            }
            int rc = vips_bandjoin(parts, &out, 2, nullptr);
            // The join holds its own references to its inputs, so ours go whether it worked or
            // not.
            release_vips_image(parts[0]);
            release_vips_image(parts[1]);
            if (rc != 0) return vips_failure("cannot convert the image to grey");
        } else if (vips_extract_band(current.vips(), &out, 0, nullptr) != 0) {
            return vips_failure("cannot convert the image to grey");
        }
        current = adopt(out);
        // has_alpha goes by this tag: two bands under a non-grey one would read as opaque.
        current.vips()->Type = VIPS_INTERPRETATION_B_W;
    }
    if (current.bands() != want) return fail("cannot convert the image to grey");
    return current;
}

Result<std::vector<std::uint8_t>> Image::pixels8() const {
    if (!image_) return fail("no image");
    if (vips_image_get_format(image_) != VIPS_FORMAT_UCHAR) return fail("the image is not 8-bit");
    size_t size = 0;
    // One byte per sample: 100 × 50 with two bands gives 10000 bytes, in a GLib buffer we must
    // free.
    void* memory = vips_image_write_to_memory(image_, &size);
    if (!memory) return vips_failure("cannot read the image's pixels");
    std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(memory),
                                  static_cast<const std::uint8_t*>(memory) + size);
    g_free(memory);
    return out;
}

}  // namespace kavrel::image
