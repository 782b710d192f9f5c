// libFuzzer target: our BMP decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/bmp_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto px = kavrel::image::decode_bmp({data, size});
    if (px && px->rgb.size() != std::size_t(px->width) * px->height * 3) std::abort();
    return 0;
}
