// libFuzzer target: the image header size readers, over bytes in memory and over a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reader/image_header.h"

using kavrel::reader::ImageFormat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    for (auto format : {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Gif, ImageFormat::Webp, ImageFormat::Bmp,
                        ImageFormat::Avif})
        (void)kavrel::reader::header_size(format, bytes);
    // The file reader seeks where the memory reader skips; both must agree. The file lives in memory.
    static const int fd = ::memfd_create("image-header-fuzz", MFD_CLOEXEC);
    static const std::string file = "/proc/self/fd/" + std::to_string(fd);
    auto format = kavrel::reader::image_format_of_bytes(bytes);
    if (fd < 0 || !format) return 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    auto a = kavrel::reader::header_size(*format, bytes);
    auto b = kavrel::reader::header_size(*format, std::filesystem::path(file));
    if (a.has_value() != b.has_value() || (a && (a->width != b->width || a->height != b->height))) std::abort();
    return 0;
}
