/*
 * Checks how recognized text, its translation and the measured lettering become the bubbles drawn
 * over a page. Small cases fix the stroke reference, the font weight chosen from it and the
 * defaults used without a page image. A drawn page then goes through the whole chain: pixels,
 * lettering for each bubble, the stroke reference over all of them, and assembly. The final tests
 * pin the JSON form of both bubble types.
 */
#include "translate/assemble.h"

#include <gtest/gtest.h>

#include "image/image.h"
#include "translate/canvas.h"

namespace kavrel {
namespace {

using test::Canvas;
using translate::assemble_bubbles;
using translate::Lettering;
using translate::page_boxes;
using translate::Rgb;
using translate::stroke_reference;

// The box holds x, y, width and height as fractions of the page, and `line_h` uses the same scale.
ocr::Bubble bubble(std::string text, const translate::PageBox& b, double line_h = 0.02, bool caps = false) {
    ocr::Bubble out;
    out.text = std::move(text);
    out.x = b[0], out.y = b[1], out.w = b[2], out.h = b[3];
    out.line_h = line_h;
    out.caps = caps;
    return out;
}

// Returns an optional so that rows can mix it with nullopt: a stroke of 0 is an estimate without a
// measured stroke, nullopt is no estimate at all.
std::optional<Lettering> stroke(float s) {
    Lettering l;
    l.stroke = s;
    return l;
}

// Strokes of zero or less and absent estimates are dropped before the median is taken. The first
// row sorts to 2, 4, 6, 8, and an even count takes the upper of the two middle values, 6. With
// nothing left the reference is 0, which the weight rule reads as unknown.
TEST(StrokeReference, MedianOfThePositiveStrokes) {
    struct Case {
        const char* name;
        std::vector<std::optional<Lettering>> letterings;
        float reference;
    } cases[] = {
        {"upper middle of an even count", {stroke(8), stroke(2), stroke(6), stroke(4)}, 6},
        {"one measured stroke", {stroke(0), stroke(3), std::nullopt}, 3},
        {"none measured", {stroke(0), stroke(-1), std::nullopt}, 0},
        {"no estimates", {}, 0},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(stroke_reference(c.letterings), c.reference) << c.name;
}

// The weight depends on the stroke divided by the page's reference, so lettering is bold or light
// relative to its neighbours. The last two rows sit on the limits 0.72 and 1.4, which still give
// the normal 700.
TEST(AssembleBubbles, WeightFromTheStrokeRatio) {
    struct Case {
        float stroke, reference;
        int weight;
    } cases[] = {
        {4, 6, 500},  // 0.67
        {9, 6, 900},  // 1.5
        {6, 6, 700},
        {3, 3, 700},  // the only measured stroke is its own reference
        {0, 6, 700},  // not measured
        {4, 0, 700},  // no reference
        {0.72f * 6, 6, 700},
        {1.4f * 6, 6, 700},
    };
    const auto b = bubble("a", {0.1, 0.1, 0.2, 0.1});
    for (const auto& c : cases) {
        // The reference is passed in directly, so a single bubble can be tested against values it
        // would not produce itself.
        const auto out = assemble_bubbles({b}, {"x"}, {stroke(c.stroke)}, nullptr, {}, c.reference);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].weight, c.weight) << c.stroke << " / " << c.reference;
    }
}

TEST(AssembleBubbles, WithoutAPageImage) {
    const std::vector<ocr::Bubble> bubbles{bubble("Hello", {0.1, 0.2, 0.3, 0.1}, 0.03, true),
                                           bubble("World", {0.5, 0.6, 0.2, 0.1})};
    // As many entries as the shortest list.
    EXPECT_EQ(assemble_bubbles(bubbles, {"Bonjour"}, {std::nullopt, std::nullopt}, nullptr, {}, 0).size(), 1u);
    EXPECT_EQ(assemble_bubbles(bubbles, {"a", "b"}, {std::nullopt}, nullptr, {}, 0).size(), 1u);

    // With no image there is nothing to sample, so geometry and text come from the input while
    // colours, weight and slant keep their defaults. Neither a balloon shape nor free space can be
    // found.
    const auto out = assemble_bubbles(bubbles, {"Bonjour", "Monde"}, {std::nullopt, std::nullopt}, nullptr,
                                      page_boxes(bubbles), 0);
    ASSERT_EQ(out.size(), 2u);
    const auto& t = out[0];
    EXPECT_EQ(t.text, "Bonjour");
    EXPECT_EQ(t.original, "Hello");
    EXPECT_EQ((std::array{t.x, t.y, t.w, t.h}), (std::array{0.1, 0.2, 0.3, 0.1}));
    EXPECT_DOUBLE_EQ(t.line_h, 0.03);
    EXPECT_TRUE(t.caps);
    for (const auto& e : out) {
        EXPECT_EQ(e.tone, 255);
        EXPECT_FALSE(e.dark);
        EXPECT_EQ(e.ink, (Rgb{17, 17, 17}));
        EXPECT_EQ(e.paper, (Rgb{255, 255, 255}));
        EXPECT_EQ(e.weight, 700);
        EXPECT_EQ(e.slant, 0);
        EXPECT_FALSE(e.shape);
        EXPECT_FALSE(e.free);
    }
    EXPECT_FALSE(out[1].caps);
}

TEST(AssembleBubbles, AWholePage) {
    // A balloon with text, a caption on grey artwork beside it, and two identical boxes on
    // plain paper below.
    Canvas page(1024, 1024, 255);
    page.balloon(300, 300, 90, 60, 255, 0, 3);
    page.text(256, 279, 3, 12, 16, 8, 11, 3, 0.3, 0);
    page.rect(600, 200, 1000, 500, 180);
    page.text(706, 285, 2, 12, 16, 6, 11, 3, 0, 0);
    // Corners are given in pixels and turned into page fractions. The first box is centred on the
    // balloon and the second lies wholly inside the grey rectangle.
    const std::vector<ocr::Bubble> bubbles{
        bubble("balloon", page.box(250, 275, 350, 325), 12.0 / 1024),
        bubble("caption", page.box(700, 280, 780, 320), 12.0 / 1024),
        bubble("twin", page.box(400, 700, 500, 750), 12.0 / 1024),
        bubble("twin", page.box(400, 700, 500, 750), 12.0 / 1024),
    };
    auto decoded = image::Image::from_pixels(page.px, 1024, 1024, 1);
    ASSERT_TRUE(decoded);
    auto pixels = translate::page_pixels(*decoded);
    ASSERT_TRUE(pixels) << pixels.error();
    // A one-channel image must reach the grey plane unchanged, while the colour plane holds three
    // bytes for each pixel.
    ASSERT_EQ(pixels->grey.pixels, page.px);
    ASSERT_EQ(pixels->rgb.pixels.size(), page.px.size() * 3);

    std::vector<std::optional<Lettering>> letterings;
    // Lettering is estimated for each bubble first, because the stroke reference needs the results
    // for the whole page. Whether the background is dark is decided from the same box.
    for (const auto& b : bubbles) {
        const translate::PageBox box{b.x, b.y, b.w, b.h};
        letterings.push_back(translate::lettering(pixels->rgb, pixels->grey, box,
                                                  translate::dark_background(pixels->grey, box), b.line_h));
    }
    const auto boxes = page_boxes(bubbles);
    const auto out = assemble_bubbles(bubbles, {"a", "b", "c", "d"}, letterings, &pixels->grey, boxes,
                                      stroke_reference(letterings));
    ASSERT_EQ(out.size(), 4u);

    // A bubble inside a balloon gets its shape and no free box; the caption and the twins get the
    // reverse.
    EXPECT_TRUE(out[0].shape);
    EXPECT_FALSE(out[0].free);
    EXPECT_EQ(out[0].ink, (Rgb{0, 0, 0}));
    // The slant comes back as the 0.3 the text was drawn with.
    EXPECT_FLOAT_EQ(out[0].slant, 0.3f);
    EXPECT_EQ(out[0].tone, 255);

    EXPECT_FALSE(out[1].shape);
    ASSERT_TRUE(out[1].free);
    // Tone and paper both take the grey of the artwork, so the caption blends in instead of
    // showing the default white.
    EXPECT_EQ(out[1].tone, 180);
    EXPECT_EQ(out[1].paper, (Rgb{180, 180, 180}));

    // The twins are not obstacles to each other: each grows as far as it would alone.
    const auto alone = translate::free_around(pixels->grey, boxes[2], 255, {boxes[0], boxes[1]});
    // `alone` was computed with only the balloon and the caption as obstacles. Index 2 is the
    // width: it must exceed the original, or the equality could hold without either box having
    // grown.
    for (int i : {2, 3}) {
        EXPECT_FALSE(out[i].shape);
        ASSERT_TRUE(out[i].free);
        EXPECT_EQ(*out[i].free, alone);
        EXPECT_GT((*out[i].free)[2], boxes[2][2]);
    }
}

// Key order is part of what is checked, and absent parts are written as null rather than left out.
TEST(TranslatedBubble, JsonKeysInOrderWithNulls) {
    translate::TranslatedBubble b;
    b.text = "Hi";
    b.original = "Yo";
    b.slant = 0.15f;
    Json j = b;
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "original", "x", "y", "w", "h", "shape", "dark", "tone",
                                              "line_h", "ink", "paper", "slant", "weight", "caps", "ink_h", "pitch",
                                              "free"}));
    EXPECT_TRUE(j["shape"].is_null());
    EXPECT_TRUE(j["free"].is_null());
    EXPECT_EQ(j["ink"].dump(), "[17,17,17]");
    EXPECT_EQ(j["tone"].dump(), "255");
    EXPECT_EQ(j["weight"].dump(), "700");
    // Widening the float to a double would print 0.15000000596046448, so the value has to be
    // written in its short float form.
    EXPECT_EQ(j["slant"].dump(), "0.15");

    b.shape = translate::Shape{};
    b.shape->mask = "data:image/png;base64,";
    b.free = translate::PageBox{0.1, 0.2, 0.3, 0.4};
    // The JSON is a snapshot of the bubble, so it is built again after the shape and free box are
    // set.
    j = b;
    std::vector<std::string> shape_keys;
    for (const auto& [key, value] : j["shape"].items()) shape_keys.push_back(key);
    EXPECT_EQ(shape_keys, (std::vector<std::string>{"bbox", "mask", "fit", "fits", "room", "interior"}));
    EXPECT_EQ(j["free"].dump(), "[0.1,0.2,0.3,0.4]");
}

// `line_h` and `caps` are set here yet don't appear in the text. The coordinates are sums of
// powers of two, so they print exactly, and the outline can be compared for equality after the
// round trip.
TEST(OcrBubble, JsonWritesTheOutlineOnlyWhenPresent) {
    auto b = bubble("Hello", {0.5, 0.25, 0.125, 0.0625}, 0.03, true);
    EXPECT_EQ(Json(b).dump(), R"({"text":"Hello","x":0.5,"y":0.25,"w":0.125,"h":0.0625})");
    b.outline = std::array{0.0, 1.0, 0.5, 0.25};
    const Json j = b;
    EXPECT_EQ(j.dump(), R"({"text":"Hello","x":0.5,"y":0.25,"w":0.125,"h":0.0625,"outline":[0.0,1.0,0.5,0.25]})");
    const auto back = j.get<ocr::Bubble>();
    EXPECT_EQ(back.text, "Hello");
    EXPECT_EQ(back.outline, b.outline);
}

}  // namespace
}  // namespace kavrel
