// libFuzzer target: the ZIP central-directory reader and entry reads over bytes in memory.
#include <cstddef>
#include <cstdint>

#include "archive/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto za = kavrel::archive::ZipArchive::open_memory({data, size});
    if (!za) return 0;
    const std::uint64_t n = za->entry_count();
    for (std::uint64_t i = 0; i < n && i < 64; ++i) {
        (void)za->name(i);
        (void)za->is_dir(i);
        (void)za->is_symlink(i);
        if (za->can_open(i)) (void)za->read(i);
    }
    (void)za->name(n);
    return 0;
}
