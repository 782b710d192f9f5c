/*
 * Turns an uncompressed BMP held in memory into tightly packed RGB rows, top row first. The header
 * settles size, depth, masks and where the palette starts; the pixel loop runs only once the data
 * is known to fit, and so reads rows without further bounds checks. Alpha is dropped. An
 * unsupported header or cut-short pixel data yields an error, while missing palette entries come
 * out black.
 */
#include "image/bmp_decode.h"

#include <array>
#include <bit>

namespace kavrel::image {

namespace {

// Little-endian reads without a bounds check: the caller must have made sure that the bytes exist.
std::uint32_t u16_at(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (std::uint32_t(b[at + 1]) << 8); }
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) { return u16_at(b, at) | (u16_at(b, at + 2) << 16); }

// One colour channel given by a bit-field mask, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        // A zero mask keeps max at 0, which makes the channel read as 0; shifting by its 32
        // trailing zeros would be undefined.
        if (m == 0) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    std::uint8_t operator()(std::uint32_t px) const {
        if (max == 0) return 0;
        // Rounds to nearest. With mask 0x7C00 max is 31, so a raw 16 becomes (16 * 255 + 15) / 31
        // = 132. The product needs 64 bits because a mask may be up to 32 bits wide.
        return std::uint8_t((std::uint64_t((px & mask) >> shift) * 255 + max / 2) / max);
    }
};

constexpr std::uint32_t BI_RGB = 0, BI_BITFIELDS = 3;

}  // namespace

Result<BmpPixels> decode_bmp(std::span<const std::uint8_t> b) {
    auto bad = [](const char* why) { return fail(std::string("not a readable bitmap: ") + why); };
    // 26 bytes are the 14-byte file header plus the smallest info header, enough for the fixed
    // reads up to the core header's depth.
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return bad("no bitmap header");
    std::uint32_t offset = u32_at(b, 10);
    std::uint32_t dib = u32_at(b, 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bpp = 0, compression = BI_RGB, colours_used = 0;
    std::size_t palette_at = 14 + std::size_t(dib);
    std::size_t palette_entry = 4;
    std::array<std::uint32_t, 3> masks{};
    bool have_masks = false;

    if (dib == 12) {  // the old OS/2 core header
        width = u16_at(b, 18);
        height = u16_at(b, 20);
        bpp = u16_at(b, 24);
        palette_entry = 3;
    } else if (dib == 40 || dib == 52 || dib == 56 || dib == 108 || dib == 124) {
        if (b.size() < 14 + std::size_t(dib)) return bad("header cut short");
        width = std::int32_t(u32_at(b, 18));
        height = std::int32_t(u32_at(b, 22));
        bpp = u16_at(b, 28);
        compression = u32_at(b, 30);
        colours_used = u32_at(b, 46);
        if (compression == BI_BITFIELDS) {
            std::size_t at = 54;  // the masks follow a 40-byte header and sit inside the longer ones
            if (b.size() < at + 12) return bad("masks cut short");
            for (int i = 0; i < 3; ++i) masks[i] = u32_at(b, at + 4 * i);
            have_masks = true;
            if (dib == 40) palette_at += 12;
        } else if (compression != BI_RGB) {
            return bad("compressed bitmaps are not supported");
        }
    } else {
        return bad("unknown header");
    }

    bool top_down = height < 0;
    // Height is held in 64 bits, so even the lowest 32-bit value can be negated.
    if (top_down) height = -height;
    if (width <= 0 || height <= 0) return bad("empty image");
    if (std::uint64_t(width) * std::uint64_t(height) > MAX_BMP_PIXELS) return bad("image too large");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return bad("unsupported depth");
    if (have_masks && bpp != 16 && bpp != 32) return bad("masks need 16 or 32 bits");

    std::vector<std::array<std::uint8_t, 3>> palette;
    if (bpp <= 8) {
        // 0 means a full palette, and a larger count is capped: at 8 bits, 0 and 300 both give
        // 256, while 16 stays 16.
        std::size_t count = colours_used != 0 && colours_used < (1u << bpp) ? colours_used : (1u << bpp);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = palette_at + i * palette_entry;
            if (at + 3 > b.size() || at + 3 > offset) break;  // a short palette: the rest is black
            palette.push_back({b[at + 2], b[at + 1], b[at]});
        }
    }
    if (!have_masks) {
        if (bpp == 16) masks = {0x7C00, 0x03E0, 0x001F};
        else if (bpp == 32) masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);

    // Rows are padded to whole 4-byte units: 5 pixels at 24 bits take 15 bytes, and (120 + 31) /
    // 32 * 4 gives 16.
    std::uint64_t stride = (std::uint64_t(width) * bpp + 31) / 32 * 4;
    // The offset is compared first so that the subtraction cannot wrap. This check is what keeps
    // the row reads below inside the buffer.
    if (offset > b.size() || stride * std::uint64_t(height) > b.size() - offset) return bad("pixel data cut short");

    BmpPixels out;
    out.width = std::uint32_t(width);
    out.height = std::uint32_t(height);
    out.rgb.resize(std::size_t(width) * std::size_t(height) * 3);
    for (std::int64_t y = 0; y < height; ++y) {
        // Without a negative height the file stores the bottom row first: for height 3, output row
        // 0 comes from stored row 2.
        const std::uint8_t* row = b.data() + offset + stride * std::uint64_t(top_down ? y : height - 1 - y);
        std::uint8_t* dst = out.rgb.data() + std::size_t(y) * std::size_t(width) * 3;
        for (std::int64_t x = 0; x < width; ++x, dst += 3) {
            switch (bpp) {
                case 1: case 4: case 8: {
                    std::uint64_t bit = std::uint64_t(x) * bpp;
                    // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit
                    // 12, so it takes byte 1 shifted by 0, its low half; x = 2 takes the high
                    // half.
                    unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                    if (index < palette.size()) {
                        dst[0] = palette[index][0];
                        dst[1] = palette[index][1];
                        dst[2] = palette[index][2];
                    } else {
                        dst[0] = dst[1] = dst[2] = 0;
                    }
                    break;
                }
                case 24:
                    // Stored as blue, green, red, hence the reversed order.
                    dst[0] = row[x * 3 + 2];
                    dst[1] = row[x * 3 + 1];
                    dst[2] = row[x * 3];
                    break;
                default: {
                    const std::uint8_t* p = row + x * (bpp / 8);
                    std::uint32_t px = p[0] | (std::uint32_t(p[1]) << 8);
                    if (bpp == 32) px |= (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
                    dst[0] = red(px);
                    dst[1] = green(px);
                    dst[2] = blue(px);
                }
            }
        }
    }
    return out;
}

}  // namespace kavrel::image
