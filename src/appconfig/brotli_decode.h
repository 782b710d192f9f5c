#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "lib/result.h"

namespace kavrel {

// Decompresses one brotli stream; `size_hint` (the known decompressed size, 0 when unknown)
// avoids regrowing the output.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed,
                                                    std::size_t size_hint = 0);

}  // namespace kavrel
