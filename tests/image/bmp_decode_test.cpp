/*
 * Bitmaps are built in memory, decoded and compared pixel by pixel. A BmpLayout describes one
 * file, and bmp() writes its headers, masks, palette and rows, calling `value` for each raw pixel;
 * a matching function gives the colour expected at the same place, and pixel() fetches the decoded
 * one. Files to be refused come from the same builder, with an unsupported field or with bytes
 * changed afterwards. The last test sends a bitmap through the general image functions.
 */
#include "image/bmp_decode.h"

#include <array>
#include <functional>

#include <gtest/gtest.h>

#include "image/image.h"

namespace kavrel {
namespace {

using RGB = std::array<std::uint8_t, 3>;

// A bitmap as a writer of the format lays it out; `value` gives each pixel's raw value (a palette
// index, or the packed bits; 0xRRGGBB at 24 bits).
struct BmpLayout {
    // The tests fill this struct by position, so a new field belongs at the end, or every
    // initialiser has to change.
    int width = 0;
    int height = 0;
    int bpp = 24;
    // Size of the header after the 14-byte file header. It also decides the field widths (12 is
    // the short core header), where the masks go and how long a palette entry is.
    std::uint32_t dib = 40;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> masks;  // written after a 40-byte header, or inside a longer one
    std::vector<RGB> palette;
    bool top_down = false;
    std::function<std::uint32_t(int x, int y)> value;
};

// Writes the low byte first, as the format requires. The bytes must already exist: these helpers
// overwrite and do not grow the buffer.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

std::vector<std::uint8_t> bmp(const BmpLayout& s) {
    std::vector<std::uint8_t> b(14 + s.dib, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 14, s.dib);
    // The core header has 16-bit sizes and no compression or colour count, so its fields sit at
    // other offsets.
    if (s.dib == 12) {
        put16(b, 18, std::uint32_t(s.width));
        put16(b, 20, std::uint32_t(s.height));
        put16(b, 22, 1);
        put16(b, 24, std::uint32_t(s.bpp));
    } else {
        put32(b, 18, std::uint32_t(s.width));
        // A negative height marks rows stored from the top down.
        put32(b, 22, std::uint32_t(s.top_down ? -s.height : s.height));
        put16(b, 26, 1);
        put16(b, 28, std::uint32_t(s.bpp));
        put32(b, 30, s.compression);
        put32(b, 46, std::uint32_t(s.palette.size()));
        // Offset 54 is 14 + 40, just past the fields of the basic header. A longer header already
        // has room there, while after a 40-byte one the masks are appended below.
        if (s.dib > 40)
            for (std::size_t i = 0; i < s.masks.size(); ++i) put32(b, 54 + 4 * i, s.masks[i]);
    }
    if (s.dib == 40)
        for (auto m : s.masks) {
            b.resize(b.size() + 4);
            put32(b, b.size() - 4, m);
        }
    for (const auto& c : s.palette) {
        // Palette colours are stored blue, green, red, with a fourth zero byte except under the
        // core header.
        b.push_back(c[2]);
        b.push_back(c[1]);
        b.push_back(c[0]);
        if (s.dib != 12) b.push_back(0);
    }
    // The buffer now ends where the pixels begin, so this has to run after the masks and palette
    // and before the rows. With a 40-byte header and 16 colours it is 54 + 64 = 118.
    put32(b, 10, std::uint32_t(b.size()));
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, giving (120 +
    // 31) / 32 * 4 = 16 bytes, the last one padding.
    std::size_t stride = (std::size_t(s.width) * s.bpp + 31) / 32 * 4;
    for (int row = 0; row < s.height; ++row) {
        // In a bottom-up file of height 3 the stored rows are 2, 1, 0.
        int y = s.top_down ? row : s.height - 1 - row;
        std::vector<std::uint8_t> line(stride, 0);
        for (int x = 0; x < s.width; ++x) {
            std::uint32_t v = s.value(x, y);
            if (s.bpp < 8) {
                std::size_t bit = std::size_t(x) * s.bpp;
                // The leftmost pixel takes the highest bits. At 4 bits, x = 0 is shifted by 4 and
                // x = 1 by 0; at 1 bit, x = 8 is the top bit of the second byte.
                line[bit / 8] |= std::uint8_t(v << (8 - s.bpp - bit % 8));
            } else if (s.bpp == 24) {
                line[x * 3] = std::uint8_t(v);
                line[x * 3 + 1] = std::uint8_t(v >> 8);
                line[x * 3 + 2] = std::uint8_t(v >> 16);
            } else {
                for (int i = 0; i < s.bpp / 8; ++i) line[x * (s.bpp / 8) + i] = std::uint8_t(v >> (8 * i));
            }
        }
        b.insert(b.end(), line.begin(), line.end());
    }
    put32(b, 2, std::uint32_t(b.size()));
    return b;
}

RGB pixel(const image::BmpPixels& p, int x, int y) {
    // Decoded rows have no padding, unlike those in the file. Nothing checks x and y, so callers
    // must compare the image size first.
    const auto* at = p.rgb.data() + (std::size_t(y) * p.width + x) * 3;
    return {at[0], at[1], at[2]};
}

std::vector<RGB> grey_palette(int n) {
    std::vector<RGB> p;
    // The three channels differ on purpose, so swapped ones are noticed: entry 2 is (6, 10, 253).
    for (int i = 0; i < n; ++i) p.push_back({std::uint8_t(i * 3), std::uint8_t(i * 5), std::uint8_t(255 - i)});
    return p;
}

TEST(DecodeBmp, LayoutsWritersUse) {
    struct Case {
        const char* what;
        BmpLayout layout;
        std::function<RGB(int x, int y)> want;
    };
    // Red follows x, green y and blue their sum, which exposes flipped rows and swapped channels.
    // Pixel (4, 2) is 0xA0642A. In the sizes used here no channel passes 255.
    auto rgb24 = [](int x, int y) { return std::uint32_t((x * 40) << 16 | (y * 50) << 8 | (x + y) * 7); };
    auto want24 = [](int x, int y) { return RGB{std::uint8_t(x * 40), std::uint8_t(y * 50), std::uint8_t((x + y) * 7)}; };
    auto pal = grey_palette(16);
    auto from_pal = [pal](int n) {
        return [pal, n](int x, int y) { return pal[(x + 2 * y) % n]; };
    };
    // Must stay the same formula as in from_pal, which looks up the colour this index stands for.
    auto index = [](int n) { return [n](int x, int y) { return std::uint32_t((x + 2 * y) % n); }; };
    // Five-bit channels are expected to be scaled to 0..255 with rounding: 1 becomes (255 + 15) /
    // 31 = 8, and 31 becomes 255. The V4 case puts red in the lowest byte, the reverse of plain
    // 32-bit, and sets the top byte that no mask covers, so the masks must really be used.
    Case cases[] = {
        {"24-bit bottom-up", {5, 3, 24, 40, 0, {}, {}, false, rgb24}, want24},
        {"24-bit top-down", {5, 3, 24, 40, 0, {}, {}, true, rgb24}, want24},
        {"24-bit V5 header", {4, 2, 24, 124, 0, {}, {}, false, rgb24}, want24},
        {"8-bit palette", {5, 3, 8, 40, 0, {}, pal, false, index(16)}, from_pal(16)},
        {"4-bit palette, odd width", {3, 4, 4, 40, 0, {}, pal, false, index(16)}, from_pal(16)},
        {"1-bit palette", {9, 2, 1, 40, 0, {}, grey_palette(2), false, index(2)},
         [](int x, int y) { return grey_palette(2)[(x + 2 * y) % 2]; }},
        {"core header, 3-byte palette", {6, 2, 8, 12, 0, {}, grey_palette(4), false, index(4)},
         [](int x, int y) { return grey_palette(4)[(x + 2 * y) % 4]; }},
        {"16-bit 5-5-5", {3, 2, 16, 40, 0, {}, {}, false, [](int x, int) { return std::uint32_t(31 << 10 | x << 5); }},
         [](int x, int) { return RGB{255, std::uint8_t((x * 255 + 15) / 31), 0}; }},
        {"16-bit 5-6-5 masks", {3, 2, 16, 40, 3, {0xF800, 0x07E0, 0x001F}, {}, false,
          [](int x, int) { return std::uint32_t(x << 11 | 63 << 5 | 31); }},
         [](int x, int) { return RGB{std::uint8_t((x * 255 + 15) / 31), 255, 255}; }},
        {"32-bit BGRX", {3, 3, 32, 40, 0, {}, {}, false, rgb24}, want24},
        {"32-bit masks in a V4 header", {3, 3, 32, 108, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, {}, false,
          [](int x, int y) { return std::uint32_t(0xFF000000u | (x + y) * 7 << 16 | (y * 50) << 8 | x * 40); }},
         want24},
    };
    for (const auto& c : cases) {
        auto decoded = image::decode_bmp(bmp(c.layout));
        ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
        // A wrong size ends the test here, before pixel() could read outside the decoded data.
        ASSERT_EQ(decoded->width, std::uint32_t(c.layout.width)) << c.what;
        ASSERT_EQ(decoded->height, std::uint32_t(c.layout.height)) << c.what;
        for (int y = 0; y < c.layout.height; ++y)
            for (int x = 0; x < c.layout.width; ++x) EXPECT_EQ(pixel(*decoded, x, y), c.want(x, y)) << c.what << " " << x << "," << y;
    }
}

TEST(DecodeBmp, RefusesWhatItCannotReadSafely) {
    auto zero = [](int, int) { return 0u; };
    auto cut = bmp({4, 4, 24, 40, 0, {}, {}, false, zero});
    // One byte short: 101 of the 54 + 4 * 12 = 102 bytes.
    cut.resize(cut.size() - 1);
    auto huge = bmp({1, 1, 24, 40, 0, {}, {}, false, zero});
    // The size is patched in afterwards because bmp() would write every pixel. The header now
    // claims about 12.9 GB of rows, while the file holds a single 4-byte row.
    huge[18] = 0xFF, huge[19] = 0xFF, huge[20] = 0x00, huge[21] = 0x00;  // 65535 wide
    huge[22] = 0xFF, huge[23] = 0xFF, huge[24] = 0x00, huge[25] = 0x00;  // and high
    auto min_height = bmp({1, 1, 24, 40, 0, {}, {}, false, zero});
    // This value has no positive counterpart in 32 bits, so negating it to get the row count of a
    // top-down image would overflow.
    min_height[22] = 0, min_height[23] = 0, min_height[24] = 0, min_height[25] = 0x80;  // INT32_MIN
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"pixel data cut short", cut},
        {"run-length compressed", bmp({4, 4, 8, 40, 1, {}, grey_palette(4), false, zero})},
        {"embedded JPEG", bmp({4, 4, 24, 40, 4, {}, {}, false, zero})},
        {"2 bits per pixel", bmp({4, 4, 2, 40, 0, {}, grey_palette(4), false, zero})},
        {"OS/2 2.x header", bmp({4, 4, 24, 64, 0, {}, {}, false, zero})},
        {"no width", bmp({0, 4, 24, 40, 0, {}, {}, false, zero})},
        {"too many pixels for its size", huge},
        {"height of INT32_MIN", min_height},
        {"only the file header", std::vector<std::uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_FALSE(image::decode_bmp(c.bytes)) << c.what;
}

TEST(DecodeBmp, GoesThroughTheImageLayer) {
    auto bytes = bmp({300, 200, 24, 40, 0, {}, {}, false, [](int x, int y) { return std::uint32_t(x ^ y); }});
    auto img = image::Image::decode_fitted(bytes, {150, 150});
    ASSERT_TRUE(img) << img.error();
    // Fitting keeps the proportions: the width needs a factor of 150 / 300 = 0.5, the height only
    // 0.75, and the smaller one gives 150 x 100.
    EXPECT_EQ(img->width(), 150u);
    EXPECT_EQ(img->height(), 100u);
    // This call takes the bitmap's bytes rather than the decoded image, so it has to recognise the
    // format by itself.
    auto jpeg = image::thumbnail_jpeg(bytes, {150, 150}, 80);
    ASSERT_TRUE(jpeg) << jpeg.error();
}

}  // namespace
}  // namespace kavrel
