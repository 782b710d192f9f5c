// What the duplicate finder computes of one page: its digest, its difference hash, its thumbnail.
#include <openssl/evp.h>

#include "image/triangle_resize.h"
#include "lib/digest.h"
#include "optimize/dedup.h"

namespace kavrel::optimize {

// The digest is made in one call over the whole span, so the page must be fully in memory.
Sha256 sha256_of(std::span<const std::uint8_t> bytes) {
    Sha256 out{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// Nine columns give eight left-to-right comparisons per row, 64 bits in all. Row 1, column 2
// compares bytes 11 and 12 and sets bit 10 when the right one is brighter. Equal neighbours give
// 0, so a flat image hashes to 0. The span must hold at least 72 bytes.
std::uint64_t dhash_bits(std::span<const std::uint8_t> grey9x8) {
    std::uint64_t hash = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (grey9x8[std::size_t(r * 9 + c)] < grey9x8[std::size_t(r * 9 + c + 1)]) hash |= std::uint64_t(1) << (8 * r + c);
    return hash;
}

Result<std::uint64_t> page_dhash(std::span<const std::uint8_t> bytes) {
    // Width 9 and height 8 must match the grid that dhash_bits walks.
    constexpr image::Box size{9, 8};
    image::Image loaded = TRY(image::decode_near(bytes, size));
    image::Image grey = TRY(loaded.to_grey8());
    image::Image small = TRY(image::resize_triangle(grey, size));
    auto pixels = TRY(small.pixels8());
    // Luminance is the first band; an alpha band follows it.
    const std::size_t bands = std::size_t(small.bands());
    std::vector<std::uint8_t> luma(9 * 8);
    // Steps over whole pixels: with two bands, pixel 5 is read from byte 10.
    for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = pixels[i * bands];
    return dhash_bits(luma);
}

// A failed decode or encode gives an empty string, so the page can still be listed, just without a
// picture.
std::string thumbnail_data_url(std::span<const std::uint8_t> bytes) {
    auto rgb = image::thumbnail_triangle(bytes, image::Box{160, 160});
    if (!rgb) return "";
    auto webp = rgb->encode_webp(70.0f);
    if (!webp) return "";
    return "data:image/webp;base64," + base64_encode(std::string_view(reinterpret_cast<const char*>(webp->data()), webp->size()));
}

std::string entry_display_name(std::string_view entry) {
    while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
    // "ch1/003.jpg" gives "003.jpg", and so does a name without folders; names with nothing usable
    // left, such as "" or "..", become "page".
    std::size_t slash = entry.rfind('/');
    std::string_view last = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return "page";
    return std::string(last);
}

}  // namespace kavrel::optimize
