#pragma once
// The horizontal pass of vips' lanczos3 reduction (vips_reduceh) over 8-bit images, with vips'
// own integer weights and rounding, so every pixel is the one vips gives. vips runs this pass as
// a scalar loop over pixels a band apart and spent most of a thumbnail's resize in it.
#include <optional>

#include "image/image.h"

namespace kavrel::image {

// The largest shrink across handled here.
inline constexpr double MAX_REDUCE_WIDTH_SHRINK = 3.0;

// `in` (8-bit, one to four bands) made narrower by `hshrink` (above 1, at most
// MAX_REDUCE_WIDTH_SHRINK) as vips_reduceh would with the lanczos3 kernel; none (and no error)
// when this pass does not take the image, and the caller then runs vips_reduceh itself.
Result<std::optional<Image>> reduce_width(const Image& in, double hshrink);

}  // namespace kavrel::image
