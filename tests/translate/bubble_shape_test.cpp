#include "translate/bubble_shape.h"

#include <openssl/evp.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "image/image.h"
#include "lib/digest.h"
#include "translate/canvas.h"

namespace kavrel {
namespace {

using test::Canvas;
using translate::bubble_shape;
using translate::free_around;
using translate::PageBox;

constexpr int W = 1024, H = 512;

// A white page with one balloon around a block of text, well inside the page.
struct BalloonPage {
    Canvas page{W, H, 255};
    PageBox box;
    BalloonPage(double rx = 90, double ry = 60, double gap_from = 0, double gap_to = 0) {
        page.balloon(400, 256, rx, ry, 255, 0, 3, gap_from, gap_to);
        page.text(356, 235, 3, 12, 16, 8, 11, 3, 0, 0);
        box = page.box(350, 231, 450, 281);
    }
};

std::vector<std::uint8_t> unbase64(const std::string& text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    EXPECT_GE(n, 0);
    std::size_t size = std::size_t(std::max(n, 0));
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
    out.resize(size);
    return out;
}

// Page pixels of a fraction rectangle [x, y, w, h].
std::array<long, 4> pixels(const PageBox& b) {
    return {std::lround(b[0] * W), std::lround(b[1] * H), std::lround(b[2] * W), std::lround(b[3] * H)};
}

bool inside(const PageBox& inner, const PageBox& outer) {
    const double e = 1e-9;
    return inner[0] >= outer[0] - e && inner[1] >= outer[1] - e && inner[0] + inner[2] <= outer[0] + outer[2] + e &&
           inner[1] + inner[3] <= outer[1] + outer[3] + e;
}

TEST(BubbleShape, TracesABalloonAroundItsText) {
    BalloonPage b;
    const auto shape = bubble_shape(b.page.grey(), b.box, {b.box}, false);
    ASSERT_TRUE(shape);

    // The fill is the balloon's inside less the pixels next to the outline: columns 316 to 483,
    // rows 200 to 311.
    const auto interior = pixels(shape->interior);
    EXPECT_EQ(interior, (std::array<long, 4>{316, 200, 484 - 316, 312 - 200}));
    // A plain balloon is a solid fill, so the mask is the whole fill.
    EXPECT_EQ(pixels(shape->bbox), interior);

    EXPECT_TRUE(inside(shape->fit, shape->bbox));
    const auto fit = pixels(shape->fit);
    EXPECT_GE(fit[2] * fit[3] * 5, 2 * 100 * 50);
    EXPECT_FALSE(shape->fits.empty());
    EXPECT_LE(shape->fits.size(), 8u);
    std::set<std::array<long, 4>> distinct;
    for (const auto& f : shape->fits) {
        EXPECT_TRUE(inside(f, shape->bbox));
        distinct.insert(pixels(f));
    }
    EXPECT_EQ(distinct.size(), shape->fits.size());

    // Widths by row through the middle column, top to bottom, inside the balloon.
    ASSERT_FALSE(shape->room.empty());
    for (std::size_t i = 0; i < shape->room.size(); ++i) {
        const auto& r = shape->room[i];
        if (i > 0) {
            EXPECT_GT(r[0], shape->room[i - 1][0]);
        }
        EXPECT_LT(r[1], 400.0 / W);
        EXPECT_GT(r[2], 400.0 / W);
        EXPECT_GE(r[1], shape->interior[0] - 1e-9);
    }
    const auto& middle = shape->room[shape->room.size() / 2];
    EXPECT_DOUBLE_EQ(middle[1] * W, 316);
    EXPECT_DOUBLE_EQ(middle[2] * W, 484);

    // A flat box in a wide balloon: every sampled height is large enough, and distinct, but
    // only 8 are kept.
    Canvas wide(W, H, 255);
    wide.balloon(400, 256, 200, 60, 255, 0, 3);
    const auto flat = wide.box(350, 254, 450, 258);
    const auto flat_shape = bubble_shape(wide.grey(), flat, {flat}, false);
    ASSERT_TRUE(flat_shape);
    EXPECT_EQ(flat_shape->fits.size(), 8u);
}

TEST(BubbleShape, MaskIsAGreyAlphaPngOfTheBoundingBox) {
    BalloonPage b;
    const auto shape = bubble_shape(b.page.grey(), b.box, {b.box}, false);
    ASSERT_TRUE(shape);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(shape->mask.rfind(prefix, 0), 0u);
    const auto png = unbase64(shape->mask.substr(prefix.size()));
    auto image = image::Image::decode(png);
    ASSERT_TRUE(image) << image.error();
    const auto bbox = pixels(shape->bbox);
    EXPECT_EQ(long(image->width()), bbox[2]);
    EXPECT_EQ(long(image->height()), bbox[3]);
    ASSERT_EQ(image->bands(), 2);

    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image->vips(), &size);
    ASSERT_TRUE(memory);
    const auto* px = static_cast<const std::uint8_t*>(memory);
    std::map<int, std::size_t> alphas;
    bool grey_zero = true;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        grey_zero = grey_zero && px[i] == 0;
        ++alphas[px[i + 1]];
    }
    g_free(memory);
    EXPECT_TRUE(grey_zero);
    EXPECT_EQ(alphas.size(), 3u);
    EXPECT_GT(alphas[0], 0u);    // corners outside the ellipse
    EXPECT_GT(alphas[190], 0u);  // its border
    EXPECT_GT(alphas[255], alphas[190]);
}

TEST(BubbleShape, WhereNoBalloonIsTraced) {
    // The fill runs out of the gap over the page to the window's sides: on the fourth pixel
    // there the trace ends.
    BalloonPage open_balloon(90, 60, 350, 10);
    EXPECT_FALSE(bubble_shape(open_balloon.page.grey(), open_balloon.box, {open_balloon.box}, false));

    // A small balloon that fits in a tiny box's window.
    Canvas small(W, H, 255);
    small.balloon(400, 256, 30, 24, 255, 0, 2);
    struct Case {
        const char* name;
        double x0, y0, x1, y1;  // the box in page pixels, rounded outwards
        bool shape;
    } cases[] = {
        {"3 pixels high", 398.2, 254.2, 401.8, 256.8, false},
        {"3 pixels wide", 398.2, 254.2, 400.8, 257.8, false},
        {"4 × 4 goes on to the trace", 398.2, 254.2, 401.8, 257.8, true},
    };
    for (const auto& c : cases) {
        const auto box = small.box(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(bubble_shape(small.grey(), box, {box}, false).has_value(), c.shape) << c.name;
    }

    // Lettering straight on artwork: no paper to fill.
    Canvas art(W, H, 120);
    art.text(356, 235, 3, 12, 16, 8, 11, 3, 0, 0);
    const auto box = art.box(350, 231, 450, 281);
    EXPECT_FALSE(bubble_shape(art.grey(), box, {box}, false));
}

TEST(BubbleShape, BalloonCutByThePageEdge) {
    // Only the window's sides inside the page count as edge touches; the fill may run along
    // the page's own edge, and rows whose fill reaches it end there.
    for (bool right_edge : {false, true}) {
        auto mirror = [&](double x) { return right_edge ? W - x : x; };
        Canvas page(W, H, 255);
        page.balloon(mirror(30), 256, 110, 70, 255, 0, 3);
        page.text(int(right_edge ? W - 10 - 64 : 10), 241, 2, 12, 16, 6, 11, 3, 0, 0);
        const auto box = page.box(std::min(mirror(5), mirror(85)), 236, std::max(mirror(5), mirror(85)), 276);
        const auto shape = bubble_shape(page.grey(), box, {box}, false);
        ASSERT_TRUE(shape) << right_edge;
        const auto interior = pixels(shape->interior);
        if (right_edge) {
            EXPECT_EQ(interior[0] + interior[2], W);
        } else {
            EXPECT_EQ(interior[0], 0);
        }
        const auto& middle = shape->room[shape->room.size() / 2];
        EXPECT_DOUBLE_EQ(right_edge ? middle[2] : middle[1], right_edge ? 1.0 : 0.0) << right_edge;
    }
}

TEST(BubbleShape, NeighboursSplitTheirPaper) {
    // One long balloon holding two blocks of text: each pixel goes to the nearer box (ties to
    // the traced one), so each fill stops at the middle between them.
    Canvas page(W, H, 255);
    page.balloon(350, 256, 200, 70, 255, 0, 3);
    page.text(236, 241, 2, 12, 16, 6, 11, 3, 0, 0);
    page.text(397, 241, 2, 12, 16, 6, 11, 3, 0, 0);
    const auto left = page.box(230, 236, 310, 276), right = page.box(391, 236, 471, 276);
    const std::vector<PageBox> boxes{left, right};
    const auto a = bubble_shape(page.grey(), left, boxes, false);
    const auto b = bubble_shape(page.grey(), right, boxes, false);
    ASSERT_TRUE(a && b);
    const auto ia = pixels(a->interior), ib = pixels(b->interior);
    // Column 350, centred at 350.5, is as near to both boxes and so in both fills.
    EXPECT_EQ(ia[0] + ia[2], 351);
    EXPECT_EQ(ib[0], 350);
    EXPECT_LT(ia[0], 170);
    EXPECT_GT(ib[0] + ib[2], 530);

    // Alone, the left box's fill runs along the balloon out of its window: no shape.
    EXPECT_FALSE(bubble_shape(page.grey(), left, {left}, false));

    // The box listed twice is no obstacle to itself.
    const auto twice = bubble_shape(page.grey(), left, {left, right, left}, false);
    ASSERT_TRUE(twice);
    EXPECT_EQ(pixels(twice->interior), ia);
    EXPECT_EQ(twice->mask, a->mask);
}

TEST(BubbleShape, DarkPagesAreNeverASolidFill) {
    // A large balloon around a small box: on a light page the fill is solid and the mask is the
    // whole fill; inverted, the same balloon is cut to the region around the box.
    struct Case {
        bool dark;
        bool mask_is_fill;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        const std::uint8_t paper = c.dark ? 10 : 255, ink = c.dark ? 250 : 0;
        Canvas page(W, H, paper);
        page.balloon(400, 256, 160, 90, paper, ink, 3);
        page.text(366, 245, 2, 10, 12, 6, 11, 3, 0, ink);
        const auto box = page.box(360, 241, 440, 271);
        const auto shape = bubble_shape(page.grey(), box, {box}, c.dark);
        ASSERT_TRUE(shape) << c.dark;
        EXPECT_EQ(pixels(shape->bbox) == pixels(shape->interior), c.mask_is_fill) << c.dark;
        EXPECT_TRUE(inside(shape->bbox, shape->interior)) << c.dark;
        EXPECT_EQ(pixels(shape->interior)[2], 553 + 1 - 246) << c.dark;
        if (c.dark) {
            // Rows bt − pv … bb + pv − 1 and columns bl − ph … br + ph − 1 (pv 17, ph 40).
            const auto bbox = pixels(shape->bbox);
            EXPECT_EQ(bbox[0], 360 - 40);
            EXPECT_EQ(bbox[0] + bbox[2], 440 + 40);
            EXPECT_EQ(bbox[1], 241 - 17);
            EXPECT_EQ(bbox[1] + bbox[3], 271 + 17);
        }
    }
}

// Pages of balloons drawn at random (light and dark, over plain paper, artwork or hatching,
// some open, some cut by the page edge or crowded together), with jittered text boxes, some
// listed twice, some over nothing.
Canvas random_page(std::uint64_t seed, std::vector<PageBox>& boxes, bool& dark) {
    std::uint64_t state = seed * 7919 + 17;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return std::uint32_t(state >> 33);
    };
    auto in = [&](int lo, int hi) { return lo + int(next() % std::uint32_t(hi - lo + 1)); };
    auto unit = [&] { return next() / 2147483648.0; };
    const int w = in(300, 900), h = in(300, 900);
    dark = in(0, 3) == 0;
    const std::uint8_t paper = std::uint8_t(dark ? in(0, 28) : in(200, 255));
    const std::uint8_t ink = std::uint8_t(dark ? in(160, 255) : in(0, 90));
    Canvas page(w, h, paper);
    const int ground = in(0, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (ground == 1) page.set(x, y, std::uint8_t(128 + 100 * std::sin(x * 0.03) * std::cos(y * 0.021)));
            if (ground == 2 && (x / 7 + y / 5) % 3 == 0) page.set(x, y, ink);
        }
    for (int i = in(1, 8); i > 0; --i) {
        const double rx = in(15, 220), ry = in(12, 160), cx = in(-40, w + 40), cy = in(-40, h + 40);
        const double gap_from = in(0, 359), gap_to = in(0, 4) == 0 ? gap_from + in(2, 40) : gap_from;
        page.balloon(cx, cy, rx, ry, paper, ink, in(1, 5), gap_from, std::fmod(gap_to, 360));
        // Artwork inside some balloons, beside the text: the fill runs round it.
        if (in(0, 2) == 0) page.rect(int(cx + rx * 0.3), int(cy - ry * 0.6), int(cx + rx * 0.7), int(cy + ry * 0.6), ink);
        const int lines = in(1, 4), line = in(3, 14), bar = in(1, 5), spacing = bar + in(1, 10);
        const int count = std::max(1, int(rx * (0.3 + 0.8 * unit())) / spacing);
        const int x0 = int(cx) - count * spacing / 2, y0 = int(cy) - lines * (line + 4) / 2;
        page.text(x0, y0, lines, line, line + 4, count, spacing, bar, in(0, 3) == 0 ? 0.2 : 0, ink);
        const double jx = in(-6, 6) + unit(), jy = in(-6, 6) + unit();
        boxes.push_back(page.box(x0 - 4 + jx, y0 - 4 + jy, x0 + count * spacing + 4 + in(-3, 3) + unit(),
                                 y0 + lines * (line + 4) + 4 + in(-3, 3) + unit()));
        if (in(0, 9) == 0) boxes.push_back(boxes.back());
    }
    for (int i = in(0, 2); i > 0; --i) boxes.push_back({unit(), unit(), unit() * 0.2, unit() * 0.1});
    return page;
}

// Every field of a result, floats in their shortest exact form, the mask by its pixels.
std::string described(const std::optional<translate::Shape>& shape) {
    if (!shape) return "none\n";
    Json fields = *shape;
    fields.erase("mask");
    const auto png = unbase64(shape->mask.substr(std::string("data:image/png;base64,").size()));
    auto image = image::Image::decode(png);
    EXPECT_TRUE(image) << image.error();
    if (!image) return "undecodable\n";
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image->vips(), &size);
    const std::string pixels(static_cast<const char*>(memory), size);
    g_free(memory);
    return fmt::format("{} {}x{} {}\n", fields.dump(), image->width(), image->height(), sha256_hex(pixels));
}

TEST(BubbleShape, SameResultsOnGeneratedPages) {
    // The digests of every result on each page, taken from a straightforward whole-window trace;
    // a faster trace must give the same shapes, masks and free rectangles bit for bit.
    struct Case {
        std::uint64_t seed;
        const char* digest;
    } cases[] = {
        {1, "7db9132cd828fd8d"},
        {2, "49412e622fb68d27"},
        {3, "45bf518a28dd2583"},
        {4, "9493ae9a74dbc287"},
        {5, "d245c98a06ae7593"},
        {6, "3400fe4d099bfbdd"},
        {7, "ddf531a6b74c31f9"},
        {8, "e42e1a0661ba376d"},
        {9, "5b422fcaf196292a"},
        {10, "9bda161c516d43ad"},
        {11, "41c0f7ba2ea21e1c"},
        {12, "00200d7c8d05e204"},
    };
    int shapes = 0, results = 0;
    for (const auto& c : cases) {
        std::vector<PageBox> boxes;
        bool dark = false;
        const Canvas page = random_page(c.seed, boxes, dark);
        const auto grey = page.grey();
        std::string text;
        for (const auto& box : boxes) {
            std::vector<PageBox> others;
            for (const auto& o : boxes)
                if (o != box) others.push_back(o);
            for (bool d : {dark, !dark}) {
                const auto shape = bubble_shape(grey, box, boxes, d);
                shapes += shape.has_value(), ++results;
                text += described(shape);
                const auto free = free_around(grey, box, d ? 10 : 250, others);
                text += fmt::format("{} {} {} {}\n", free[0], free[1], free[2], free[3]);
            }
        }
        EXPECT_EQ(sha256_hex(text).substr(0, 16), c.digest) << "page " << c.seed << "\n" << text;
    }
    // The pages hold both traced balloons and boxes without one.
    EXPECT_GT(shapes, 8);
    EXPECT_LT(shapes, results - 8);
}

TEST(FreeAround, GrowsOverPlainPaperUpToItsLimits) {
    // A 100 × 50 box, step 2, limits 160 × 75: four pixels a pass each way until the height
    // stops at 74, then sideways only until the width is 160.
    Canvas page(512, 512, 255);
    const auto box = page.box(150, 175, 250, 225);
    struct Case {
        const char* name;
        std::vector<PageBox> others;
        int artwork_from;  // first dark column on the right, or 0
        std::array<int, 4> expected;  // x0, y0, x1, y1 in pixels
    } cases[] = {
        {"plain paper", {}, 0, {120, 163, 280, 237}},
        {"another box on the right", {page.box(263, 175, 300, 225)}, 0, {102, 163, 262, 237}},
        {"artwork on the right", {}, 262, {102, 163, 262, 237}},
        {"another box far away", {page.box(0, 0, 20, 20)}, 0, {120, 163, 280, 237}},
    };
    for (const auto& c : cases) {
        Canvas p = page;
        if (c.artwork_from) p.rect(c.artwork_from, 0, 512, 512, 60);
        const auto free = free_around(p.grey(), box, 255, c.others);
        const PageBox expected = p.box(c.expected[0], c.expected[1], c.expected[2], c.expected[3]);
        for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(free[i], expected[i]) << c.name << " " << i;
    }
}

TEST(FreeAround, StopsAtThePageAndAtSpeckledStrips) {
    // Near the top-left corner the strips would leave the page; the box itself is returned
    // when nothing is free.
    Canvas page(512, 512, 255);
    const auto corner = free_around(page.grey(), page.box(0, 0, 100, 50), 255, {});
    const PageBox grown = page.box(0, 0, 160, 74);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(corner[i], grown[i]) << i;

    Canvas dark(512, 512, 30);
    const auto box = dark.box(150, 175, 250, 225);
    const auto none = free_around(dark.grey(), box, 255, {});
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(none[i], box[i]) << i;

    // A strip may differ from the tone in 1 % of its pixels: the left strip of 2 × 50 holds one
    // speck, the second-left one two.
    Canvas specks(512, 512, 255);
    specks.set(148, 180, 0);
    specks.set(146, 180, 0);
    specks.set(147, 181, 0);
    const auto left = free_around(specks.grey(), box, 255, {});
    EXPECT_DOUBLE_EQ(left[0], 148.0 / 512);
}

}  // namespace
}  // namespace kavrel
