/*
 * Checks what the image code writes and how it prepares pixels for it: size limits, WebP and AVIF
 * output, grey conversion, box reduction and reading a size from a header. Most tests make a
 * picture or fill a pixel buffer, pass it through the call under test, then judge the result by a
 * second route. That route is a command-line inspector, a decode back to pixels, or a direct
 * libwebp encode whose bytes must match. Tests that need an outside tool skip themselves when it
 * is not installed.
 */
#include <vips/vips.h>

#include <gtest/gtest.h>
#include <webp/encode.h>

#include "image/image.h"
#include "image/test_images.h"

namespace kavrel {
namespace {

using image::Box;
using image::Image;
using test::bytes_of;
using test::encoded_picture;
using test::run;
using test::TempDir;

// Image::adopt takes over the reference that test::picture returns, so nothing is unreffed here.
// Tests that keep the raw picture have to unref it themselves.
Image picture_image(int w, int h, int bands) {
    VipsImage* p = test::picture(w, h, bands);
    return Image::adopt(p);
}

std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// What a command-line tool prints about the bytes, or "" when it fails.
std::string tool_output(const std::string& tool, const std::vector<std::uint8_t>& bytes, const char* suffix) {
    TempDir dir;
    auto file = dir / (std::string("image") + suffix);
    test::write_file(file, as_string(bytes));
    std::string out;
    // The redirect folds stderr into the captured text, so a caller's search finds a line
    // whichever stream the tool wrote it to.
    if (run(tool + " '" + file.string() + "' 2>&1", &out) != 0) return "";
    // A tool that succeeds silently must not look like a failure, which is the empty string, so
    // "ok" stands in for no output.
    return out.empty() ? "ok" : out;
}

TEST(LimitSize, ShrinksToTheTighterLimitAndLeavesImagesAtTheLimit) {
    struct Case {
        // A maximum of 0 leaves that side unlimited. With both set the smaller ratio wins:
        // 3000x2000 under 1500x800 gives 0.5 and 0.4, so 1200x800. An empty want means the image
        // already fits and needs no resize.
        std::uint32_t w, h, max_w, max_h;
        std::optional<Box> want;
    } cases[] = {
        {3000, 2000, 1500, 0, Box{1500, 1000}},
        {3000, 2000, 1500, 800, Box{1200, 800}},  // ratio 0.4
        {1000, 1500, 0, 1000, Box{667, 1000}},    // 666.67 rounds up
        {1000, 1000, 1500, 0, std::nullopt},
        {1500, 900, 1500, 0, std::nullopt},       // exactly at the limit
        {1500, 900, 0, 0, std::nullopt},
        {3, 10000, 0, 100, Box{1, 100}},          // never below one pixel
        {5, 2, 2, 0, Box{2, 1}},                  // 0.8 rounds to 1
        {4, 5, 0, 2, Box{2, 2}},                  // 1.6 rounds to 2
        {3, 5, 0, 2, Box{1, 2}},                  // 1.2 rounds to 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(image::limit_size(c.w, c.h, c.max_w, c.max_h), c.want) << c.w << "x" << c.h;
}

TEST(EncodeWebp, LossyOutputDecodesAtItsSizeWithAlphaWhenTheImageHasIt) {
    if (run("command -v webpinfo >/dev/null") != 0) GTEST_SKIP() << "webpinfo missing";
    struct Case {
        // An even band count carries alpha: grey plus alpha is 2, RGB plus alpha is 4.
        int bands;
        bool alpha;
    } cases[] = {{1, false}, {2, true}, {3, false}, {4, true}};
    for (const auto& c : cases) {
        Image img = picture_image(120, 80, c.bands);
        // Checked before encoding, so that a later alpha mismatch points at the encoder and not at
        // the input picture.
        EXPECT_EQ(img.has_alpha(), c.alpha);
        auto webp = img.encode_webp(80.0f);
        ASSERT_TRUE(webp) << webp.error();
        std::string info = tool_output("webpinfo", *webp, ".webp");
        EXPECT_NE(info.find("Width: 120"), std::string::npos) << info;
        EXPECT_NE(info.find("Height: 80"), std::string::npos) << info;
        // Comparing presence with the expected flag catches both a lost alpha channel and one
        // added to an opaque image.
        EXPECT_EQ(info.find("Alpha: 1") != std::string::npos, c.alpha) << c.bands << " bands\n" << info;
        EXPECT_NE(info.find("Format: Lossy"), std::string::npos) << info;
        auto back = Image::decode(*webp);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->has_alpha(), c.alpha);
    }
}

TEST(EncodeWebp, QualityChangesTheSizeAndLosslessKeepsEveryPixel) {
    Image img = picture_image(200, 150, 3);
    auto low = img.encode_webp(10.0f), high = img.encode_webp(95.0f);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->size(), high->size());

    Image rgba = picture_image(64, 48, 4);
    auto lossless = rgba.encode_webp(100.0f, true);
    ASSERT_TRUE(lossless) << lossless.error();
    auto back = Image::decode(*lossless);
    ASSERT_TRUE(back);
    auto a = rgba.pixels8(), b = back->pixels8();
    ASSERT_TRUE(a && b);
    // The buffers hold all four bands, so alpha has to survive as exactly as colour.
    EXPECT_EQ(*a, *b);
}

// libwebp's own import of the whole RGB(A) buffer, to check that ours (strip by strip) matches it.
std::vector<std::uint8_t> webp_of_whole_buffer(const Image& img, float quality) {
    // The import calls below take only three or four bands, so grey is widened to RGB and grey
    // with alpha to RGBA first.
    auto rgb = *img.to_srgb8_keep_alpha();
    auto px = *rgb.pixels8();
    WebPConfig config;
    // Init fills in every default and would overwrite the quality if it came after it.
    WebPConfigInit(&config);
    config.quality = quality;
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = int(rgb.width());
    pic.height = int(rgb.height());
    WebPMemoryWriter w;
    WebPMemoryWriterInit(&w);
    // WebPMemoryWrite finds its buffer through custom_ptr, so both fields must be set before
    // WebPEncode runs.
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &w;
    const bool alpha = rgb.bands() == 4;
    // The last argument is the stride in bytes, which equals width times bands because the rows
    // are packed without padding.
    if (alpha) WebPPictureImportRGBA(&pic, px.data(), pic.width * 4);
    else WebPPictureImportRGB(&pic, px.data(), pic.width * 3);
    EXPECT_TRUE(WebPEncode(&config, &pic));
    // The bytes are copied out first, since WebPMemoryWriterClear frees w.mem.
    std::vector<std::uint8_t> out(w.mem, w.mem + w.size);
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&w);
    return out;
}

TEST(EncodeWebp, StripImportGivesLibwebpsOwnBytes) {
    struct Case {
        // Odd sides matter: lossy WebP halves the colour planes, so the last column of 77 or the
        // last row of 81 has no partner to be averaged with.
        int w, h, bands;
    } cases[] = {{120, 81, 3}, {77, 50, 4}, {33, 17, 1}, {64, 40, 2}};
    for (const auto& c : cases) {
        Image img = picture_image(c.w, c.h, c.bands);
        auto ours = img.encode_webp(75.0f);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_EQ(*ours, webp_of_whole_buffer(img, 75.0f)) << c.w << "x" << c.h << " " << c.bands;
    }
    // Alpha that is opaque everywhere is dropped, as libwebp's own import does.
    std::vector<std::uint8_t> opaque(40 * 30 * 4, 255);
    // Stepping by four touches only the red byte of each pixel, so every alpha byte stays 255.
    for (std::size_t i = 0; i < opaque.size(); i += 4) opaque[i] = std::uint8_t(i % 251);
    Image img = *Image::from_pixels(opaque, 40, 30, 4);
    EXPECT_EQ(*img.encode_webp(75.0f), webp_of_whole_buffer(img, 75.0f));
}

TEST(EncodeWebp, SidesAboveTheFormatsLimitAreRefused) {
    // WebP allows at most 16383 pixels a side, so this row is one pixel too wide. The same buffer
    // less its last three bytes then serves for the widest row allowed.
    std::vector<std::uint8_t> row(16384 * 3, 200);
    auto wide = Image::from_pixels(row, 16384, 1, 3);
    ASSERT_TRUE(wide);
    auto refused = wide->encode_webp(80.0f);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Could not encode WebP: ")) << refused.error();
    auto at_limit = Image::from_pixels(std::span(row).first(16383 * 3), 16383, 1, 3);
    ASSERT_TRUE(at_limit);
    EXPECT_TRUE(at_limit->encode_webp(80.0f));
}

TEST(EncodeAvif, OutputHasTheImagesSizeAndAlpha) {
    if (run("command -v avifdec >/dev/null") != 0) GTEST_SKIP() << "avifdec missing";
    for (int bands : {3, 4}) {
        Image img = picture_image(96, 64, bands);
        auto avif = img.encode_avif(60);
        ASSERT_TRUE(avif) << avif.error();
        EXPECT_EQ(image::sniff_format(*avif), image::Format::Avif);
        std::string info = tool_output("avifdec --info", *avif, ".avif");
        EXPECT_NE(info.find("96x64"), std::string::npos) << info;
        auto alpha_line = info.find("* Alpha");
        ASSERT_NE(alpha_line, std::string::npos) << info;
        // Only the alpha line is searched, so the word "Absent" on another line cannot decide the
        // result.
        std::string alpha = info.substr(alpha_line, info.find('\n', alpha_line) - alpha_line);
        EXPECT_EQ(alpha.find("Absent") == std::string::npos, bands == 4) << alpha;
    }
}

TEST(Grey, EightBitGreyKeepsAlphaAndTakesAnyDepth) {
    struct Case {
        const char* suffix;
        int bands;
        int want_bands;
    } cases[] = {
        {".png", 3, 1}, {".png", 4, 2}, {".png", 1, 1}, {".png", 2, 2}, {".png[bitdepth=16]", 3, 1}, {".jpg", 3, 1},
    };
    for (const auto& c : cases) {
        auto img = Image::decode(bytes_of(encoded_picture(40, 30, c.suffix, c.bands)));
        ASSERT_TRUE(img) << c.suffix;
        auto grey = img->to_grey8();
        ASSERT_TRUE(grey) << grey.error();
        EXPECT_EQ(grey->bands(), c.want_bands) << c.suffix << " " << c.bands;
        EXPECT_EQ(grey->width(), 40u);
        auto px = grey->pixels8();
        ASSERT_TRUE(px);
        // Checks that the pixels come back packed: 40 x 30 with two bands must be exactly 2400
        // bytes.
        EXPECT_EQ(px->size(), 40u * 30 * c.want_bands);
    }
    // Pure red becomes the library's luminance of red, not an average of the channels.
    std::vector<std::uint8_t> red(4 * 3, 0);
    for (int i = 0; i < 4; ++i) red[i * 3] = 255;
    auto grey = Image::from_pixels(red, 2, 2, 3)->to_grey8();
    ASSERT_TRUE(grey);
    auto px = *grey->pixels8();
    // 0.2126 of full light, turned back into sRGB's gamma (about 127), not (255 + 0 + 0) / 3.
    EXPECT_GT(px[0], 110);
    // Together with the bound above this admits 111 to 134, which shuts out the plain average of
    // 85 and also 54, the luminance left without the gamma step.
    EXPECT_LT(px[0], 135);
}

TEST(ReduceBox, GivesExactlyTheSizeAskedForEitherWay) {
    struct Case {
        int w, h;
        // Covers shrinking, enlarging and the same size. 100x40 to a width of 256 scales by 2.56,
        // and 102.4 is asked for as 102.
        Box size;
    } cases[] = {{1000, 1500, {171, 256}}, {300, 300, {256, 256}}, {100, 40, {256, 102}}, {256, 256, {256, 256}}};
    for (const auto& c : cases) {
        auto reduced = picture_image(c.w, c.h, 3).reduce_box(c.size);
        ASSERT_TRUE(reduced) << reduced.error();
        EXPECT_EQ(reduced->width(), c.size.width);
        EXPECT_EQ(reduced->height(), c.size.height);
    }
    // A flat colour stays that colour.
    std::vector<std::uint8_t> flat(30 * 20 * 3, 77);
    auto small = Image::from_pixels(flat, 30, 20, 3)->reduce_box({7, 5});
    ASSERT_TRUE(small);
    auto px = small->pixels8();
    ASSERT_TRUE(px);
    EXPECT_EQ(px->size(), 7u * 5 * 3);
    // Exact equality holds only if the resampling weights add up to one everywhere, edges
    // included.
    for (auto v : *px) EXPECT_EQ(v, 77);
}

TEST(HeaderSize, ReadsByTheNamedFormatOnly) {
    auto png = bytes_of(encoded_picture(33, 21, ".png"));
    auto size = image::header_size(png, image::Format::Png);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (Box{33, 21}));
    // The bytes are a valid PNG, so a result here would mean the named format had been ignored.
    EXPECT_FALSE(image::header_size(png, image::Format::Jpeg));  // not sniffed
    EXPECT_FALSE(image::header_size(png, image::Format::Avif));
    auto jpg = bytes_of(encoded_picture(50, 60, ".jpg"));
    EXPECT_EQ(*image::header_size(jpg, image::Format::Jpeg), (Box{50, 60}));
}

}  // namespace
}  // namespace kavrel
