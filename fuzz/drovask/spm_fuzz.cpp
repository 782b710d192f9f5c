// libFuzzer target: the vocabulary reader, the normaliser, piece segmentation and
// sentence spans on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drovask/segment.h"
#include "drovask/spm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto v = drovask::spm::SpmVocab::from_bytes({data, size});
    // The input doubles as text, so maps and texts meet their own bytes.
    const std::string_view text(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
    const auto ids = v.encode(text);
    (void)v.decode(ids);
    (void)drovask::segment::UnicodeSegmenter().sentences(text);
    return 0;
}
