#pragma once
#include "image/image.h"

namespace kavrel::image {

// The image scaled to exactly `size` pixels (lanczos3 with separate horizontal and vertical scales).
Result<Image> resize_exact(const Image& in, Box size);

}  // namespace kavrel::image
