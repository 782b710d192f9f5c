// Our horizontal lanczos3 pass and the resize built on it against vips' own operations over the
// same pixels: every byte the same, from shrinks just above one to the largest taken, at the edges
// and with grain sharp enough to overshoot 0 and 255.
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/image.h"
#include "image/reduce_width.h"

namespace kavrel {
namespace {

std::vector<std::uint8_t> noise(int width, int height, int bands, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> px(std::size_t(width) * std::size_t(height) * std::size_t(bands));
    // Runs of black and white among random values: the kernel's lobes push past both ends.
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = (i / 7) % 5 == 0 ? std::uint8_t((i / 35) % 2 * 255) : std::uint8_t(rng());
    return px;
}

std::vector<std::uint8_t> pixels(const image::Image& img) {
    auto got = img.pixels8();
    EXPECT_TRUE(got) << (got ? "" : got.error());
    return got ? *got : std::vector<std::uint8_t>{};
}

struct Size {
    int width, height, out_width, out_height, bands;
};

constexpr Size SIZES[] = {
    {500, 750, 360, 540, 3},  // a 2000 × 3000 page decoded at a quarter, to a cover
    {301, 451, 240, 360, 3}, {803, 1207, 401, 603, 1}, {1203, 1807, 401, 602, 3}, {361, 541, 360, 540, 3},
    {999, 541, 333, 181, 4}, {1000, 40, 334, 14, 2},  {41, 30, 14, 10, 3},     {7, 5, 3, 2, 1},
};

TEST(ReduceWidth, GivesVipsOwnPixels) {
    image::ensure_vips();
    for (const auto& s : SIZES) {
        const auto px = noise(s.width, s.height, s.bands, unsigned(s.width * 31 + s.bands));
        auto in = image::Image::from_pixels(px, std::uint32_t(s.width), std::uint32_t(s.height), s.bands);
        ASSERT_TRUE(in);
        const double hshrink = 1.0 / (double(s.out_width) / s.width);
        auto ours = image::reduce_width(*in, hshrink);
        ASSERT_TRUE(ours && *ours) << s.width;
        VipsImage* theirs = nullptr;
        ASSERT_EQ(vips_reduceh(in->vips(), &theirs, hshrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr), 0);
        auto want = image::Image::adopt(theirs);
        EXPECT_EQ((*ours)->width(), want.width()) << s.width;
        EXPECT_TRUE(pixels(**ours) == pixels(want)) << s.width << "x" << s.height << " bands " << s.bands;

        // The whole resize, against vips_resize itself.
        auto resized = in->resize_to({std::uint32_t(s.out_width), std::uint32_t(s.out_height)});
        ASSERT_TRUE(resized);
        VipsImage* whole = nullptr;
        ASSERT_EQ(vips_resize(in->vips(), &whole, double(s.out_width) / s.width, "vscale",
                              double(s.out_height) / s.height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr),
                  0);
        auto whole_img = image::Image::adopt(whole);
        ASSERT_EQ(whole_img.width(), std::uint32_t(s.out_width)) << s.width;
        ASSERT_EQ(whole_img.height(), std::uint32_t(s.out_height)) << s.width;
        EXPECT_TRUE(pixels(*resized) == pixels(whole_img)) << s.width << "x" << s.height << " bands " << s.bands;
    }
}

TEST(ReduceWidth, LeavesToVipsWhatItDoesNotTake) {
    image::ensure_vips();
    const auto px = noise(90, 10, 3, 1);
    auto in = image::Image::from_pixels(px, 90, 10, 3);
    ASSERT_TRUE(in);
    for (double hshrink : {1.0, 0.5, image::MAX_REDUCE_WIDTH_SHRINK + 0.5}) {
        auto got = image::reduce_width(*in, hshrink);
        ASSERT_TRUE(got);
        EXPECT_FALSE(*got) << hshrink;
    }
    VipsImage* wide = nullptr;
    ASSERT_EQ(vips_cast(in->vips(), &wide, VIPS_FORMAT_USHORT, nullptr), 0);
    auto sixteen = image::Image::adopt(wide);
    auto got = image::reduce_width(sixteen, 1.5);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

}  // namespace
}  // namespace kavrel
