/*
 * Names an image's format from its leading signature bytes, without decoding; the first match
 * wins, and empty or unrecognised input gives Unknown.
 */
#include <cstring>

#include "image/image.h"

namespace kavrel::image {

namespace {
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}
}  // namespace

Format sniff_format(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, 0, "\xFF\xD8\xFF")) return Format::Jpeg;
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1A\n")) return Format::Png;
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return Format::Gif;
    // Bytes 4 to 7 hold the RIFF chunk size and are skipped, so a match needs at least 12 bytes.
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return Format::Webp;
    if (starts_with(bytes, 0, "BM")) return Format::Bmp;
    if (starts_with(bytes, 4, "ftyp")) return Format::Avif;
    return Format::Unknown;
}

}  // namespace kavrel::image
