#include <algorithm>

#include "image/image.h"

namespace kavrel::image {

Box fit_size(std::uint32_t width, std::uint32_t height, Box box) {
    box = {std::max(box.width, 1u), std::max(box.height, 1u)};
    if (width == 0 || height == 0) return box;
    using U = unsigned __int128;  // exact products, whatever the sizes
    auto round_div = [](U num, U den) { return std::uint32_t((2 * num + den) / (2 * den)); };
    if (U(box.width) * height <= U(box.height) * width) {
        // box.width / width is the smaller scale: the width fills the box.
        return {box.width, std::clamp(round_div(U(height) * box.width, width), 1u, box.height)};
    }
    return {std::clamp(round_div(U(width) * box.height, height), 1u, box.width), box.height};
}

}  // namespace kavrel::image
