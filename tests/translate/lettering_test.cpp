#include "translate/lettering.h"

#include <gtest/gtest.h>

#include "translate/canvas.h"

namespace kavrel {
namespace {

using test::Canvas;
using translate::background_tone;
using translate::dark_background;
using translate::lettering;
using translate::Rgb;

// An RGB page whose pixels may be coloured apart from the grey the rules read.
struct ColourPage {
    Canvas grey;
    translate::RgbImage rgb;
    explicit ColourPage(Canvas c) : grey(std::move(c)), rgb(grey.rgb()) {}
    void put(int x, int y, std::uint8_t g, Rgb colour) {
        grey.set(x, y, g);
        std::copy(colour.begin(), colour.end(), rgb.pixels.begin() + (std::size_t(y) * grey.width + x) * 3);
    }
};

TEST(BackgroundTone, LowerMedianOfTheCountedValues) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> values;  // a 4 × 4 box, row by row, the rest 150
        bool dark;
        int tone;
    } cases[] = {
        {"plain white", std::vector<std::uint8_t>(16, 255), false, 255},
        {"nothing of 155 and above", std::vector<std::uint8_t>(16, 154), false, 255},
        {"155 counts", {155}, false, 155},
        {"even count takes the lower middle", {200, 200, 210, 210}, false, 200},
        {"odd count", {160, 170, 180}, false, 170},
        {"dark: values of 99 and below", {10, 20, 30, 99, 100, 250}, true, 20},
        {"dark with nothing of 99 and below", std::vector<std::uint8_t>(16, 100), true, 0},
    };
    for (const auto& c : cases) {
        Canvas page(4, 4, 150);
        for (std::size_t i = 0; i < c.values.size(); ++i) page.px[i] = c.values[i];
        EXPECT_EQ(background_tone(page.grey(), page.box(0, 0, 4, 4), c.dark), c.tone) << c.name;
    }
}

TEST(DarkBackground, MoreThanFiftyEightPercentBelowOneHundred) {
    struct Case {
        int dark_pixels;  // of 100, the rest white
        std::uint8_t dark_value;
        bool dark;
    } cases[] = {{59, 99, true}, {58, 99, false}, {59, 100, false}, {100, 0, true}, {0, 0, false}};
    for (const auto& c : cases) {
        Canvas page(10, 10, 255);
        std::fill(page.px.begin(), page.px.begin() + c.dark_pixels, c.dark_value);
        EXPECT_EQ(dark_background(page.grey(), page.box(0, 0, 10, 10)), c.dark) << c.dark_pixels;
    }
    Canvas page(10, 10, 0);
    EXPECT_FALSE(dark_background(page.grey(), page.box(12, 0, 14, 10))) << "an empty rectangle is not dark";
}

TEST(Lettering, InkAndPaperThresholdsOnWhitePaper) {
    // Tone 255 (more than half of the values of 155 and up are white) gives the ink threshold
    // 127: 128 is ink, 129 is not; 230 is paper, 229 is not. The colours are apart from the grey
    // so the medians show which pixels were taken.
    ColourPage page(Canvas(20, 20, 150));
    int i = 0;
    auto next = [&](std::uint8_t g, Rgb colour) {
        page.put(i % 20, i / 20, g, colour);
        ++i;
    };
    for (std::uint8_t v = 0; v < 30; ++v) next(255, {v, v, v});
    for (int k = 0; k < 20; ++k) next(230, {200, 200, 200});
    for (int k = 0; k < 5; ++k) next(229, {210, 210, 210});
    next(128, {10, 40, 70});
    next(128, {20, 30, 80});
    next(128, {30, 20, 50});
    next(128, {40, 10, 60});
    for (int k = 0; k < 5; ++k) next(129, {99, 99, 99});
    const auto box = page.grey.box(0, 0, 20, 20);
    ASSERT_EQ(background_tone(page.grey.grey(), box, false), 255);

    const auto l = lettering(page.rgb, page.grey.grey(), box, false, 0.5);
    // Four ink colours: each channel takes the upper of its two middle values.
    EXPECT_EQ(l.ink, (Rgb{30, 30, 70}));
    // 30 whites (red 0..29) and 20 pixels of 230: position 25 of the 50.
    EXPECT_EQ(l.paper, (Rgb{25, 25, 25}));
}

TEST(Lettering, DefaultColoursAndSmallBoxes) {
    struct Case {
        const char* name;
        std::uint8_t ground;
        int w, h;
        Rgb ink, paper;
    } cases[] = {
        // Dark: tone 20, ink threshold 117; nothing reaches it, so the ink is white.
        {"dark ground without lettering", 20, 20, 20, {255, 255, 255}, {20, 20, 20}},
        // Light: tone 255 for want of light values; 150 is neither ink nor paper.
        {"mid grey without ink or paper", 150, 20, 20, {17, 17, 17}, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        Canvas page(c.w, c.h, c.ground);
        const auto box = page.box(0, 0, c.w, c.h);
        const bool dark = dark_background(page.grey(), box);
        const auto l = lettering(page.rgb(), page.grey(), box, dark, 0.5);
        EXPECT_EQ(l.ink, c.ink) << c.name;
        EXPECT_EQ(l.paper, c.paper) << c.name;
    }

    // Under 8 pixels either way: colours only, even over plain text strokes.
    for (auto [w, h] : {std::pair{7, 40}, std::pair{40, 7}}) {
        Canvas page(64, 64, 255);
        page.text(0, 0, 4, 8, 10, 10, 4, 2, 0, 0);
        const auto l = lettering(page.rgb(), page.grey(), page.box(0, 0, w, h), false, 8.0 / 64);
        EXPECT_EQ(l.ink, (Rgb{0, 0, 0}));
        EXPECT_EQ(l.paper, (Rgb{255, 255, 255}));
        EXPECT_EQ(l.ink_h, 0);
        EXPECT_EQ(l.pitch, 0);
        EXPECT_EQ(l.slant, 0);
        EXPECT_EQ(l.stroke, 0);
    }

    // A box beyond the page is empty: default colours, nothing measured.
    Canvas page(32, 32, 0);
    const auto l = lettering(page.rgb(), page.grey(), {1.5, 0, 0.5, 1}, false, 0.5);
    EXPECT_EQ(l.ink, (Rgb{17, 17, 17}));
    EXPECT_EQ(l.paper, (Rgb{255, 255, 255}));
}

TEST(Lettering, SlantFromTheShearScores) {
    struct Case {
        const char* name;
        double shear;  // of the drawn strokes
        int line;      // stroke height = line height in pixels
        float slant;
    } cases[] = {
        {"upright", 0, 20, 0},
        {"sheared 0.3", 0.3, 20, 0.3f},
        {"sheared 0.45", 0.45, 20, 0.45f},
        {"sheared 0.2", 0.2, 20, 0.2f},
        // 0.1 scores best but is never reported.
        {"sheared 0.1", 0.1, 20, 0},
    };
    for (const auto& c : cases) {
        Canvas page(256, 128, 255);
        page.text(20, 20, 3, c.line, c.line, 12, 12, 3, c.shear, 0);
        const auto box = page.box(10, 20, 190, 20 + 3 * c.line);
        const auto l = lettering(page.rgb(), page.grey(), box, false, double(c.line) / 128);
        EXPECT_FLOAT_EQ(l.slant, c.slant) << c.name;
    }

    // Rows 0-2 one column right, rows 3-5 upright, rows 6-7 one column left: in a band of 8 rows
    // the shears 0.25, 0.3 and 0.35 all shift exactly so and score alike; the smallest wins.
    Canvas page(64, 32, 255);
    for (int k = 0; k < 5; ++k) {
        const int x = 10 + 10 * k;
        for (int r = 0; r < 8; ++r) page.set(x + (r < 3 ? 1 : r < 6 ? 0 : -1), 4 + r, 0);
    }
    const auto l = lettering(page.rgb(), page.grey(), page.box(5, 4, 60, 12), false, 8.0 / 32);
    EXPECT_FLOAT_EQ(l.slant, 0.25f);
}

TEST(Lettering, StrokeAndLineMetrics) {
    struct Case {
        const char* name;
        int lines, line, pitch;  // drawn text lines
        double line_px;          // the box's line height in pixels
        double ink_h, line_pitch;  // expected, in pixels
        float stroke;
    } cases[] = {
        {"one line", 1, 10, 0, 12, 10, 0, 3.0f / 12},
        {"two lines", 2, 10, 15, 12, 10, 15, 3.0f / 12},
        {"three lines", 3, 10, 16, 12, 10, 16, 3.0f / 12},
        // Centres 23 rows apart, more than 2.2 times the height of 10.
        {"lines far apart", 2, 10, 23, 12, 10, 0, 3.0f / 12},
        // A blank row between lines of 8 is enough to split them.
        {"close lines", 2, 8, 9, 10, 8, 9, 3.0f / 10},
        // Lines shorter than 0.45 line heights measure nothing, and the bars are too tall for
        // the glyph fallback (4 × h70 < L).
        {"lines too short for their line height", 2, 10, 15, 30, 0, 0, 3.0f / 30},
        // A line height of 0 makes L = 1: no stroke run is short enough.
        {"line height 0", 1, 10, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Canvas page(256, 128, 255);
        page.text(20, 20, c.lines, c.line, c.pitch, 12, 12, 3, 0, 0);
        const auto box = page.box(10, 16, 190, 24 + (c.lines - 1) * c.pitch + c.line);
        const auto l = lettering(page.rgb(), page.grey(), box, false, c.line_px / 128);
        EXPECT_DOUBLE_EQ(l.ink_h, c.ink_h / 128) << c.name;
        EXPECT_DOUBLE_EQ(l.pitch, c.line_pitch / 128) << c.name;
        EXPECT_FLOAT_EQ(l.stroke, c.stroke) << c.name;
    }
}

TEST(Lettering, GlyphHeightsWhenLinesRunTogether) {
    // Rows of small glyphs (2 × 6) offset so they never touch but leave no blank row: one run
    // of 48 ink rows, too tall for a line, so the letters themselves are measured.
    Canvas page(128, 128, 255);
    for (int row = 0; row < 8; ++row)
        for (int k = 0; k < 9; ++k) page.rect(14 + 10 * k + (row % 2) * 5, 20 + 6 * row, 16 + 10 * k + (row % 2) * 5,
                                              26 + 6 * row, 0);
    const auto box = page.box(10, 20, 110, 68);
    struct Case {
        double line_px;
        double ink_h;  // pixels
    } cases[] = {{40, 6}, {25, 6}, {24, 0}, {20, 0}};  // h70 = 6 only while 4 × 6 < L
    for (const auto& c : cases) {
        const auto l = lettering(page.rgb(), page.grey(), box, false, c.line_px / 128);
        EXPECT_DOUBLE_EQ(l.ink_h, c.ink_h / 128) << c.line_px;
        EXPECT_EQ(l.pitch, 0) << c.line_px;
    }
}

TEST(Lettering, WhiteLetteringOnADarkPanel) {
    Canvas page(256, 128, 10);
    page.text(20, 20, 2, 10, 15, 12, 12, 3, 0, 245);
    const auto box = page.box(10, 16, 190, 49);
    ASSERT_TRUE(dark_background(page.grey(), box));
    EXPECT_EQ(background_tone(page.grey(), box, true), 10);
    const auto l = lettering(page.rgb(), page.grey(), box, true, 12.0 / 128);
    EXPECT_EQ(l.ink, (Rgb{245, 245, 245}));
    EXPECT_EQ(l.paper, (Rgb{10, 10, 10}));
    EXPECT_DOUBLE_EQ(l.ink_h, 10.0 / 128);
    EXPECT_DOUBLE_EQ(l.pitch, 15.0 / 128);
}

}  // namespace
}  // namespace kavrel
