#pragma once
#include <vips/vips.h>

#include "image/image.h"

namespace kavrel::image {

// The image in `space` with 8-bit bands (alpha, when there is one, carried along).
Result<Image> in_colourspace8(const Image& in, VipsInterpretation space);

}  // namespace kavrel::image
