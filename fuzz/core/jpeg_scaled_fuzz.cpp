// libFuzzer target: the direct JPEG decode on arbitrary bytes, at a scale picked from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/jpeg_scaled.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int shrink = size ? 1 << (data[size - 1] % 4) : 1;
    auto got = kavrel::image::decode_jpeg_scaled({data, size}, [&](std::uint32_t, std::uint32_t) { return shrink; });
    if (got && *got) {
        const auto& px = **got;
        if (px.pixels.size() != std::size_t(px.width) * px.height * std::size_t(px.bands)) std::abort();
        if (px.width > px.full_width || px.height > px.full_height) std::abort();
    }
    return 0;
}
