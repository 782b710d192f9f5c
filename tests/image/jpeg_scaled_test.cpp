// The direct JPEG decode against vips' own loader over the same bytes: the same pixels at every
// scale the decoder offers, and pages cut short refused.
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "image/image.h"
#include "image/jpeg_scaled.h"
#include "image/test_images.h"

namespace kavrel {
namespace {

using test::bytes_of;

// A picture with grain, so the entropy-coded data runs to many kilobytes.
std::string grainy(int width, int height, int bands, const char* suffix) {
    VipsImage* smooth = test::picture(width, height, bands);
    VipsImage *noise = nullptr, *sum = nullptr, *out = nullptr;
    EXPECT_EQ(vips_gaussnoise(&noise, width, height, "sigma", 20.0, "mean", 0.0, "seed", 7, nullptr), 0);
    EXPECT_EQ(vips_add(smooth, noise, &sum, nullptr), 0);
    EXPECT_EQ(vips_cast(sum, &out, VIPS_FORMAT_UCHAR, nullptr), 0);
    out->Type = smooth->Type;
    std::string bytes = test::encoded(out, suffix);
    for (auto* i : {smooth, noise, sum, out}) g_object_unref(i);
    return bytes;
}

struct Decoded {
    bool ok = false;
    int width = 0, height = 0, bands = 0;
    std::vector<std::uint8_t> pixels;
};

Decoded by_vips(const std::string& bytes, int shrink) {
    Decoded d;
    VipsImage* in = nullptr;
    if (vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &in, "shrink", shrink, "access",
                             VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr) == 0) {
        if (VipsImage* mem = vips_image_copy_memory(in)) {
            d.ok = true;
            d.width = mem->Xsize;
            d.height = mem->Ysize;
            d.bands = mem->Bands;
            size_t size = 0;
            auto* p = static_cast<const std::uint8_t*>(vips_image_get_data(mem));
            size = VIPS_IMAGE_SIZEOF_IMAGE(mem);
            d.pixels.assign(p, p + size);
            g_object_unref(mem);
        }
        g_object_unref(in);
    }
    vips_error_clear();
    return d;
}

Decoded direct(const std::string& bytes, int shrink, bool* declined = nullptr) {
    Decoded d;
    auto got = image::decode_jpeg_scaled(bytes_of(bytes), [&](std::uint32_t, std::uint32_t) { return shrink; });
    if (declined) *declined = got && !*got;
    if (got && *got) {
        d.ok = true;
        d.width = int((*got)->width);
        d.height = int((*got)->height);
        d.bands = (*got)->bands;
        d.pixels = std::move((*got)->pixels);
    }
    return d;
}

TEST(JpegScaled, SamePixelsAsVipsLoaderAndCutPagesFail) {
    image::ensure_vips();
    struct Page {
        const char* name;
        std::string bytes;
    };
    std::vector<Page> pages = {
        {"colour 4:2:0", grainy(333, 517, 3, ".jpg[Q=85]")},
        {"colour 4:4:4", grainy(333, 517, 3, ".jpg[Q=90,subsample_mode=off]")},
        {"grey", grainy(333, 517, 1, ".jpg")},
        {"progressive", grainy(333, 517, 3, ".jpg[interlace]")},
        {"restart markers", grainy(333, 517, 3, ".jpg[restart_interval=3]")},
    };
    const std::string base = pages[0].bytes;
    ASSERT_GT(base.size(), 20000u);
    ASSERT_EQ(base.substr(base.size() - 2), "\xff\xd9");
    std::string damaged = base;
    std::memset(damaged.data() + damaged.size() / 2, 0xAA, 64);
    pages.push_back({"extra bytes before the end marker", base.substr(0, base.size() - 2) + "\x12\x34\xff\xd9"});
    pages.push_back({"damaged data", damaged});
    for (const auto& page : pages)
        for (int shrink : {1, 2, 4, 8}) {
            Decoded want = by_vips(page.bytes, shrink);
            Decoded got = direct(page.bytes, shrink);
            ASSERT_EQ(got.ok, want.ok) << page.name << " at 1/" << shrink;
            if (!want.ok) continue;
            EXPECT_EQ(got.width, want.width) << page.name << " at 1/" << shrink;
            EXPECT_EQ(got.height, want.height) << page.name << " at 1/" << shrink;
            EXPECT_EQ(got.bands, want.bands) << page.name << " at 1/" << shrink;
            EXPECT_TRUE(got.pixels == want.pixels) << page.name << " at 1/" << shrink;
        }
    // A page cut short fails at every scale. (vips' loader is not the reference here: at 1/8 it
    // lets some of these through with their last rows grey, not always the same ones.)
    const std::string& progressive = pages[3].bytes;
    for (const auto& [name, cut] : std::initializer_list<std::pair<const char*, std::string>>{
             {"cut 40 bytes short", base.substr(0, base.size() - 40)},
             {"cut at 90 %", base.substr(0, base.size() * 9 / 10)},
             {"cut at half", base.substr(0, base.size() / 2)},
             {"progressive cut at half", progressive.substr(0, progressive.size() / 2)},
             {"cut in the header", base.substr(0, 120)},
             {"a marker and nothing", "\xff\xd8\xff"}})
        for (int shrink : {1, 2, 4, 8}) EXPECT_FALSE(direct(cut, shrink).ok) << name << " at 1/" << shrink;
}

TEST(JpegScaled, APageWithoutItsEndMarkerIsWhole) {
    const std::string whole = grainy(333, 517, 3, ".jpg[Q=85]");
    for (int shrink : {1, 2, 4, 8}) {
        Decoded got = direct(whole.substr(0, whole.size() - 2), shrink);
        ASSERT_TRUE(got.ok) << shrink;
        EXPECT_TRUE(got.pixels == direct(whole, shrink).pixels) << shrink;
    }
}

TEST(JpegScaled, LeavesCmykToVipsAndReportsThePageSize) {
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 40, 30, "bands", 4, nullptr), 0);
    black->Type = VIPS_INTERPRETATION_CMYK;
    bool declined = false;
    EXPECT_FALSE(direct(test::encoded(black, ".jpg"), 2, &declined).ok);
    EXPECT_TRUE(declined);
    g_object_unref(black);

    std::uint32_t asked_w = 0, asked_h = 0;
    auto got = image::decode_jpeg_scaled(bytes_of(grainy(401, 203, 3, ".jpg")), [&](std::uint32_t w, std::uint32_t h) {
        asked_w = w;
        asked_h = h;
        return 3;  // not a scale the decoder offers: the next one down
    });
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(asked_w, 401u);
    EXPECT_EQ(asked_h, 203u);
    EXPECT_EQ((*got)->full_width, 401u);
    EXPECT_EQ((*got)->width, 200u);  // vips' loader rounds the scaled size down
    EXPECT_EQ((*got)->height, 101u);
}

// A thumbnail is resized and encoded while its page is still being decoded: the bytes are those
// of the whole page decoded first, for pages of one batch of rows and of many, also with several
// made at once; a page that ends late fails, after strips above the cut were made.
TEST(JpegScaled, AThumbnailMadeWhileItsPageDecodesIsTheWholePagesThumbnail) {
    image::ensure_vips();
    struct Case {
        const char* name;
        std::string bytes;
        int width, height;
        image::Box box;
    } cases[] = {
        {"colour, many batches", grainy(1203, 1807, 3, ".jpg[Q=85]"), 1203, 1807, {360, 540}},
        {"grey", grainy(803, 1207, 1, ".jpg"), 803, 1207, {240, 360}},
        {"progressive", grainy(1203, 1807, 3, ".jpg[interlace]"), 1203, 1807, {240, 360}},
        {"fewer rows than a batch", grainy(333, 41, 3, ".jpg"), 333, 41, {360, 540}},
    };
    for (const auto& c : cases) {
        const auto bytes = bytes_of(c.bytes);
        const int shrink = image::thumbnail_jpeg_shrink(std::uint32_t(c.width), std::uint32_t(c.height), c.box);
        auto whole = image::decode_jpeg_scaled(bytes, [&](std::uint32_t, std::uint32_t) { return shrink; });
        ASSERT_TRUE(whole && *whole) << c.name;
        auto page = image::Image::from_pixels((*whole)->pixels, (*whole)->width, (*whole)->height, (*whole)->bands);
        ASSERT_TRUE(page) << c.name;
        auto fitted = page->resize_to(image::fit_size(std::uint32_t(c.width), std::uint32_t(c.height), c.box));
        ASSERT_TRUE(fitted) << c.name;
        auto rgb = fitted->to_srgb8();
        ASSERT_TRUE(rgb) << c.name;
        auto want = rgb->encode_jpeg(80);
        ASSERT_TRUE(want) << c.name;

        // Six at once, with vips' own number of threads or one or two each.
        std::vector<Result<std::vector<std::uint8_t>>> got(6, fail(""));
        std::vector<std::thread> makers;
        for (int i = 0; i < 6; ++i)
            makers.emplace_back([&, i] { got[std::size_t(i)] = image::thumbnail_jpeg(bytes, c.box, 80, i % 3); });
        for (auto& m : makers) m.join();
        for (const auto& g : got) {
            ASSERT_TRUE(g) << c.name << ": " << g.error();
            EXPECT_TRUE(*g == *want) << c.name;
        }
        auto cut = bytes_of(c.bytes.substr(0, c.bytes.size() * 19 / 20));
        EXPECT_FALSE(image::thumbnail_jpeg(cut, c.box, 80)) << c.name;
    }
}

}  // namespace
}  // namespace kavrel
