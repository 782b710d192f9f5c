// libFuzzer target: the direct JPEG decode on arbitrary bytes, at a scale picked from the input,
// whole and a few rows at a time.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "image/jpeg_scaled.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int shrink = size ? 1 << (data[size - 1] % 4) : 1;
    const auto scale = [&](std::uint32_t, std::uint32_t) { return shrink; };
    auto got = kavrel::image::decode_jpeg_scaled({data, size}, scale);
    if (got && *got) {
        const auto& px = **got;
        if (px.pixels.size() != std::size_t(px.width) * px.height * std::size_t(px.bands)) std::abort();
        if (px.width > px.full_width || px.height > px.full_height) std::abort();
    }
    auto opened = kavrel::image::JpegRows::open({data, size}, scale);
    if (opened && *opened) {
        auto& rows = ***opened;
        const std::uint32_t step = size > 1 ? 1 + data[size - 2] % 16 : 1;
        bool ok = true;
        for (std::uint32_t n = step; ok; n += step) {
            ok = bool(rows.decode_to(n));
            if (ok) {
                volatile std::uint8_t last = rows.row(std::min(n, rows.height()) - 1)[rows.width() * rows.bands() - 1];
                (void)last;
            }
            if (n >= rows.height()) break;
        }
        // A failure stays; a whole page is the same whole page.
        if (bool(rows.decode_to(rows.height())) != ok) std::abort();
        if (ok != bool(got && *got)) std::abort();
    }
    return 0;
}
