#pragma once
// What the reader needs to letter a translation so it looks like the lettering it replaces: ink
// and paper colours, slant, stroke weight, line height and spacing, measured from the page image
// one text box at a time. Also the two page-tone decisions the balloon tracing and the bubble
// assembly share. Everything here is a pure function of its arguments.
#include <array>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "lib/result.h"

namespace kavrel::translate {

// A text box as [x, y, w, h] in fractions of the page.
using PageBox = std::array<double, 4>;
using Rgb = std::array<std::uint8_t, 3>;

// 8-bit grey, one byte per pixel (0 black, 255 white), rows top to bottom.
struct GreyImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height bytes

    std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t(y) * width + x]; }
};

// 8-bit RGB, three bytes per pixel (red, green, blue), rows top to bottom.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 3 bytes
};

// One decoded page in both forms, of one size.
struct PagePixels {
    RgbImage rgb;
    GreyImage grey;
};

// The page as sRGB bytes and the grey made from them.
Result<PagePixels> page_pixels(const image::Image& page);

struct Lettering {
    double ink_h = 0;   // ink height of one text line, fraction of the page height; 0 unmeasured
    double pitch = 0;   // distance between line centres, fraction of the page height; 0 unmeasured
    float slant = 0;    // horizontal shift per row, positive when letter tops lean right
    float stroke = 0;   // typical stroke width over the reference line height; 0 unmeasured
    Rgb ink{};
    Rgb paper{};
};

// More than 58 % of the box's pixels are darker than 100: white lettering on black.
bool dark_background(const GreyImage& grey, const PageBox& box);

// The paper grey around the text: the lower median of the box's light values (155 and up), or of
// its dark values (99 and below) on a dark background.
std::uint8_t background_tone(const GreyImage& grey, const PageBox& box, bool dark);

// `line_h` is the box's text line height as a fraction of the page height. The two images must
// be of one size.
Lettering lettering(const RgbImage& rgb, const GreyImage& grey, const PageBox& box, bool dark, double line_h);

}  // namespace kavrel::translate
