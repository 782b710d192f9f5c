// One image re-encoded: sizes, the keep rule, the grey test, alpha and pass-through.
#include <vips/vips.h>

#include <gtest/gtest.h>

#include "image/image.h"
#include "image/test_images.h"
#include "optimize/optimize.h"

namespace kavrel {
namespace {

using optimize::best_optimized_bytes;
using optimize::optimized_or_passthrough;
using test::bytes_of;
using test::encoded_picture;

// Re-encodes pictures made in memory and checks size, format, alpha and whether the new or the old
// bytes are kept. best_optimized_bytes returns an error for input it cannot handle, while
// optimized_or_passthrough turns that error into the unchanged source with a failed mark. The
// reencoded flag says which bytes came back, so the tests check it before they draw conclusions
// from the result. Flat colours from flat_rgb, wrapped by png_of, give the grey tests exact
// channel values.
std::vector<std::uint8_t> flat_rgb(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
    return px;
}

// The buffer must hold w × h × 3 bytes. PNG is lossless, so the channel values set by a test
// survive into the decoded image.
std::vector<std::uint8_t> png_of(const std::vector<std::uint8_t>& rgb, int w, int h) {
    return *image::Image::from_pixels(rgb, w, h, 3)->encode_png();
}

TEST(BestOptimizedBytes, ShrinksToTheLimitsAndLeavesImagesAtThem) {
    // A limit of 0 means none, and the tighter of two limits wins: 3000 × 2000 within 1500 × 800
    // scales by 800 / 2000 = 0.4 to 1200 × 800. Sides are rounded: 1000 × 1000 / 1500 = 666.7
    // becomes 667. Smaller pictures are not enlarged.
    struct Case {
        int w, h;
        std::uint32_t max_w, max_h;
        std::uint32_t want_w, want_h;
    } cases[] = {
        {3000, 2000, 1500, 0, 1500, 1000},
        {3000, 2000, 1500, 800, 1200, 800},
        {1000, 1500, 0, 1000, 667, 1000},
        {1000, 1000, 1500, 0, 1000, 1000},
        {1500, 600, 1500, 0, 1500, 600},
    };
    for (const auto& c : cases) {
        // A PNG of a picture re-encodes smaller, so the new bytes are what is kept.
        auto src = bytes_of(encoded_picture(c.w, c.h, ".png"));
        auto r = best_optimized_bytes(src, "png", "webp", c.max_w, c.max_h, 80, false);
        ASSERT_TRUE(r) << r.error();
        // Had the source been kept, the size checks below would measure the original picture.
        ASSERT_TRUE(r->reencoded);
        EXPECT_EQ(r->ext, "webp");
        auto id = test::identify_bytes(std::string(r->bytes.begin(), r->bytes.end()));
        EXPECT_EQ(id.width, int(c.want_w)) << c.w << "x" << c.h;
        EXPECT_EQ(id.height, int(c.want_h)) << c.w << "x" << c.h;
        EXPECT_EQ(id.format, "WEBP");
    }
}

TEST(BestOptimizedBytes, KeepRuleWithAndWithoutGrey) {
    // A WebP of low quality grows when encoded again at 100: the source stays.
    VipsImage* pic = test::picture(200, 150, 3);
    auto small = *image::Image::adopt(pic).encode_webp(10.0f);
    auto kept = best_optimized_bytes(small, "WEBP", "webp", 0, 0, 100, false);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->reencoded);
    EXPECT_EQ(kept->ext, "WEBP");  // the ext given, unchanged
    EXPECT_EQ(kept->bytes, small);

    // Grey on: a colour source gets its grey version even when that grows.
    auto colour = png_of(flat_rgb(8, 8, 250, 10, 10), 8, 8);
    auto grown = best_optimized_bytes(colour, "png", "webp", 0, 0, 100, true);
    ASSERT_TRUE(grown);
    EXPECT_TRUE(grown->reencoded);
    EXPECT_EQ(grown->ext, "webp");
    auto back = image::Image::decode(grown->bytes);
    ASSERT_TRUE(back);
    auto px = *back->to_srgb8()->pixels8();
    EXPECT_EQ(px[0], px[1]);  // grey: equal channels
    EXPECT_EQ(px[1], px[2]);

    // A source already grey is only replaced by something smaller.
    auto grey = png_of(flat_rgb(8, 8, 120, 120, 120), 8, 8);
    auto r = best_optimized_bytes(grey, "png", "webp", 0, 0, 100, true);
    ASSERT_TRUE(r);
    // Which file is smaller depends on the encoder, so the test checks the rule and not a fixed
    // outcome. A kept source has equal size, which makes the right side false as well.
    EXPECT_EQ(r->reencoded, r->bytes.size() < grey.size());
    if (!r->reencoded) {
        EXPECT_EQ(r->bytes, grey);
    }
}

TEST(GreyTest, ThresholdIsHalfAPercentOfTheThumbnail) {
    // A 256 × 256 picture has 65536 pixels, and half a percent of that is 327.68: 327 colourful
    // pixels still pass as grey, 328 do not.
    struct Case {
        int w, h, colourful;
        bool grey;
    } cases[] = {
        {256, 256, 327, true},
        {256, 256, 328, false},
        {256, 256, 0, true},
    };
    for (const auto& c : cases) {
        auto px = flat_rgb(c.w, c.h, 100, 100, 100);
        for (int i = 0; i < c.colourful; ++i) px[std::size_t(i) * 3] = 129;  // spread 29 > 28
        EXPECT_EQ(optimize::is_grey_rgb(px), c.grey) << c.colourful;
        // The same pixels must give the same answer after decoding. At this size no shrinking
        // blends the few coloured pixels into their neighbours.
        EXPECT_EQ(optimize::is_grey_source(png_of(px, c.w, c.h)), c.grey) << c.colourful;
    }
    // A spread of exactly 28 is not colourful.
    auto px = flat_rgb(256, 256, 100, 100, 100);
    // A thousand pixels are far above the 327 allowed, so only the spread limit can make this
    // grey.
    for (int i = 0; i < 1000; ++i) px[std::size_t(i) * 3] = 128;
    EXPECT_TRUE(optimize::is_grey_rgb(px));
    EXPECT_FALSE(optimize::is_grey_source(bytes_of("not an image")));
}

TEST(BestOptimizedBytes, AlphaIsKeptAndBecomesGreyWithAlpha) {
    auto rgba = bytes_of(encoded_picture(64, 64, ".png", 4));
    for (bool grey : {false, true}) {
        auto r = best_optimized_bytes(rgba, "png", "webp", 0, 0, 80, grey);
        // Without reencoded the alpha check would prove nothing, since the source has alpha
        // itself.
        ASSERT_TRUE(r && r->reencoded);
        auto back = image::Image::decode(r->bytes);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->has_alpha()) << grey;
    }
    auto avif = best_optimized_bytes(rgba, "png", "avif", 0, 0, 60, false);
    ASSERT_TRUE(avif) << avif.error();
    // Looks at the bytes and not at ext, so a kept PNG would fail here.
    EXPECT_EQ(image::sniff_format(avif->bytes), image::Format::Avif);
}

TEST(BestOptimizedBytes, MessagesAndPassThrough) {
    auto png = bytes_of(encoded_picture(40, 40, ".png"));
    // The format is compared exactly, without trimming or lower-casing, so callers have to pass it
    // through normalise_format first.
    for (const char* format : {"WEBP", " webp", "png"}) {
        auto r = best_optimized_bytes(png, "png", format, 0, 0, 80, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Choose WebP or AVIF output");
    }
    auto junk = bytes_of("definitely not an image");
    auto bad = best_optimized_bytes(junk, "jpg", "png", 0, 0, 80, false);  // decoding is reported first
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Could not decode image: ")) << bad.error();

    auto p = optimized_or_passthrough(junk, "jpg", "webp", 0, 0, 80, false);
    EXPECT_EQ(p.bytes, junk);
    EXPECT_EQ(p.ext, "jpg");
    EXPECT_FALSE(p.reencoded);
    EXPECT_TRUE(p.failed);
    // With no source extension the requested format's name is used, although the bytes are still
    // the untouched source.
    EXPECT_EQ(optimized_or_passthrough(junk, "", "avif", 0, 0, 80, false).ext, "avif");

    // WebP refuses sides above 16383: the source goes through unchanged.
    std::vector<std::uint8_t> row(20000 * 3, 90);
    auto wide = *image::Image::from_pixels(row, 20000, 1, 3)->encode_png();
    auto refused = optimized_or_passthrough(wide, "png", "webp", 0, 0, 80, false);
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.bytes, wide);
}

}  // namespace
}  // namespace kavrel
