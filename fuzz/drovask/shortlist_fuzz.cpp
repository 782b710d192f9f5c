// libFuzzer target: the shortlist loader and candidate lists on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "drovask/shortlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto s = drovask::shortlist::Shortlist::from_bytes({data, size});
    if (!s) return 0;
    const std::uint32_t ids[] = {0, 1, 2, 3, 1000, 0xFFFFFFFFu};
    (void)s->candidates(ids, true);
    (void)s->candidates(ids, false);
    return 0;
}
