/*
 * Exercises the image handle from raw bytes to encoded output: recognising a format, decoding,
 * fitting to a box, converting to 8-bit sRGB and writing JPEG or PNG. Sources are generated
 * pictures in several formats, and the results are read back by an identifier, by the decoder or
 * straight from memory. Several tests encode after decoding because a decode alone need not have
 * touched the pixels. The refusal tests cover formats that are not allowed, damaged data and
 * buffers of the wrong size.
 */
#include <vips/vips.h>

#include <gtest/gtest.h>

#include "image/image.h"
#include "image/test_images.h"

namespace kavrel {
namespace {

using image::Box;
using image::Format;
using image::Image;
using test::bytes_of;
using test::encoded_picture;

std::vector<std::uint8_t> raw(std::string_view s) { return {s.begin(), s.end()}; }

// Converts first because JPEG holds neither alpha nor 16-bit samples. TRY returns the conversion's
// error to the caller, so one check on the result covers both steps.
Result<std::vector<std::uint8_t>> to_jpeg(const Image& img, int quality) {
    auto rgb = TRY(img.to_srgb8());
    return rgb.encode_jpeg(quality);
}

TEST(SniffFormat, TellsFormatsByTheirLeadingBytes) {
    struct Case {
        // Rows containing NUL bytes pass an explicit length, since a plain literal would end at
        // the first NUL. The "ftyp" literals are split from the escape before them because "f" is
        // a hex digit and would be read as part of it.
        std::string bytes;
        Format format;
    } cases[] = {
        {"\xFF\xD8\xFF\xE0", Format::Jpeg},
        {"\xFF\xD8", Format::Unknown},
        {std::string("\x89PNG\r\n\x1A\n", 8), Format::Png},
        {"GIF87a", Format::Gif},
        {"GIF89a..", Format::Gif},
        {"GIF90a", Format::Unknown},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), Format::Webp},
        {std::string("RIFF\x10\0\0\0WAVE", 12), Format::Unknown},
        {"BM", Format::Bmp},
        {std::string("\0\0\0\x1C" "ftypavif", 12), Format::Avif},
        {std::string("\0\0\0\x18" "ftypheic", 12), Format::Avif},
        {"", Format::Unknown},
        {"<svg>", Format::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(image::sniff_format(raw(c.bytes)), c.format) << c.bytes;
}

TEST(FitSize, LargestSizeInTheBoxWithTheAspectKept) {
    struct Case {
        std::uint32_t w, h;
        // The smaller of the two ratios scales both sides. 3000x1000 in 360x540 gives 0.12 and
        // 0.54, so 360x120. In the row with 4000000000, that width times a box side no longer fits
        // in 32 bits.
        Box box, want;
    } cases[] = {
        {2000, 3000, {360, 540}, {360, 540}},
        {1000, 1000, {360, 540}, {360, 360}},
        {3000, 1000, {360, 540}, {360, 120}},
        {2001, 3000, {360, 540}, {360, 540}},   // 539.73 rounds up and still fits
        {1999, 3000, {360, 540}, {360, 540}},   // the height binds: 359.82 rounds to 360
        {100, 150, {240, 360}, {240, 360}},     // smaller images are enlarged
        {1, 10000, {240, 360}, {1, 360}},       // never below one pixel
        {10000, 1, {240, 360}, {240, 1}},
        {4000000000u, 3, {240, 360}, {240, 1}},
        {7, 5, {240, 360}, {240, 171}},
    };
    for (const auto& c : cases) EXPECT_EQ(image::fit_size(c.w, c.h, c.box), c.want) << c.w << "x" << c.h;
}

TEST(Decode, EveryAllowedFormatBySignatureWhateverItsName) {
    for (const char* suffix : {".jpg", ".png", ".gif", ".webp"}) {
        auto bytes = bytes_of(encoded_picture(37, 23, suffix));
        auto img = Image::decode(bytes);
        ASSERT_TRUE(img) << suffix << ": " << img.error();
        EXPECT_EQ(img->width(), 37u) << suffix;
        EXPECT_EQ(img->height(), 23u) << suffix;
        // Encoding pulls every pixel through the decoder, so an image whose header alone was
        // readable would fail here.
        auto jpeg = to_jpeg(*img, 90);
        ASSERT_TRUE(jpeg) << suffix << ": " << jpeg.error();
        EXPECT_EQ(image::sniff_format(*jpeg), Format::Jpeg);
    }
}

TEST(Decode, RefusesWhatIsNotAnAllowedImage) {
    // A valid image that is still refused, because TIFF is not among the allowed formats.
    std::string tiff = encoded_picture(8, 8, ".tif");
    // A complete ftyp box, its length field 0x1C matching the 28 bytes, with no image behind it.
    // Its opening bytes are the ones sniff_format reports as Avif, so a recognised signature is
    // not enough to decode.
    std::string avif_box("\0\0\0\x1C" "ftypavif\0\0\0\0avifmif1miaf", 28);
    for (const std::string& bytes : {std::string(), std::string("not an image"), tiff, avif_box,
                                     std::string("\xFF\xD8\xFF\xE0 garbage after a JPEG signature")}) {
        EXPECT_FALSE(Image::decode(bytes_of(bytes))) << bytes.size();
        EXPECT_FALSE(Image::decode_fitted(bytes_of(bytes), {10, 10})) << bytes.size();
    }
}

TEST(Decode, KeepsItsOwnCopyOfTheBytes) {
    auto bytes = bytes_of(encoded_picture(64, 48, ".png"));
    auto img = Image::decode(bytes);
    ASSERT_TRUE(img);
    // Overwriting comes before releasing, so an image that only borrowed the buffer would read
    // zeros even if the memory stayed mapped.
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    bytes.shrink_to_fit();
    // The pixels are read only now, after the caller's buffer is gone.
    auto jpeg = to_jpeg(*img, 80);
    ASSERT_TRUE(jpeg) << jpeg.error();
    auto id = test::identify_bytes(std::string(jpeg->begin(), jpeg->end()));
    EXPECT_EQ(id.width, 64);
    EXPECT_EQ(id.height, 48);
}

TEST(Decode, TruncatedPageFailsWhenItsPixelsAreRead) {
    for (const char* suffix : {".jpg", ".png", ".webp"}) {
        std::string full = encoded_picture(400, 300, suffix);
        // Half a file still has its header, so the size can be read and the error has to come from
        // the missing pixel data.
        auto cut = bytes_of(full.substr(0, full.size() / 2));
        // Boxes that need no scaling, the decoder's own shrinking, and both.
        for (std::uint32_t box : {400u, 200u, 100u, 50u})
            EXPECT_FALSE(image::thumbnail_jpeg(cut, {box, box}, 80)) << suffix << " " << box;
    }
}

TEST(DecodeFitted, ExactSizeForEveryFormatAndShrinkFactor) {
    struct Case {
        int w, h;
        const char* suffix;
        Box box;
    } cases[] = {
        {2000, 3000, ".jpg", {360, 540}},  {2001, 2999, ".jpg", {360, 540}}, {4321, 1234, ".jpg", {240, 360}},
        {999, 1501, ".jpg", {240, 360}},   {5000, 7000, ".jpg", {100, 100}}, {300, 200, ".jpg", {360, 540}},
        {1203, 1807, ".webp", {240, 360}}, {1203, 1807, ".png", {240, 360}}, {803, 601, ".gif", {360, 540}},
        {17, 3001, ".jpg", {360, 540}},
    };
    for (const auto& c : cases) {
        auto bytes = bytes_of(encoded_picture(c.w, c.h, c.suffix));
        // The target comes from the page's full size, not from whatever size the decoder shrank it
        // to. For 17x3001 the height binds and 3.06 becomes 3, giving 3x540.
        Box want = image::fit_size(c.w, c.h, c.box);
        auto img = Image::decode_fitted(bytes, c.box);
        ASSERT_TRUE(img) << c.suffix << ": " << img.error();
        auto jpeg = to_jpeg(*img, 80);
        ASSERT_TRUE(jpeg) << jpeg.error();
        // Size, format and quality are read from the finished bytes, so the check does not rely on
        // what the Image says about itself.
        auto id = test::identify_bytes(std::string(jpeg->begin(), jpeg->end()));
        ASSERT_TRUE(id.ok);
        EXPECT_EQ(id.format, "JPEG");
        EXPECT_EQ((Box{std::uint32_t(id.width), std::uint32_t(id.height)}), want)
            << c.w << "x" << c.h << c.suffix << " got " << id.width << "x" << id.height;
        EXPECT_EQ(id.quality, 80);
    }
}

TEST(Fit, ScalesADecodedImageToTheBox) {
    auto img = Image::decode(bytes_of(encoded_picture(500, 250, ".png")));
    ASSERT_TRUE(img);
    auto fitted = img->fit({100, 100});
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width(), 100u);
    EXPECT_EQ(fitted->height(), 50u);
    // A box as wide as the image gives a scale of one, so the width must stay as it is.
    auto same = img->fit({500, 500});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width(), 500u);
}

TEST(ToSrgb8, GreyAlphaAndSixteenBitsBecomeThreeEightBitBands) {
    struct Case {
        const char* suffix;
        int bands;
    } cases[] = {{".png", 1}, {".png", 2}, {".png", 4}, {".png[bitdepth=16]", 3}, {".png[bitdepth=16]", 4},
                 {".webp", 4}, {".gif", 3}, {".jpg", 1}};
    for (const auto& c : cases) {
        std::string bytes;
        // The 16-bit source is built by hand from the 8-bit picture, and c.suffix only selects
        // this branch.
        if (std::string_view(c.suffix).find("bitdepth=16") != std::string_view::npos) {
            VipsImage* p = test::picture(20, 10, c.bands);
            VipsImage* wide = nullptr;
            ASSERT_EQ(vips_cast(p, &wide, VIPS_FORMAT_USHORT, nullptr), 0);
            VipsImage* scaled = nullptr;
            // Multiplying by 256 spreads 0 to 255 over 0 to 65280, which still fits in 16 bits.
            // The result is floating point, hence the second cast below.
            ASSERT_EQ(vips_linear1(wide, &scaled, 256.0, 0.0, nullptr), 0);
            VipsImage* u16 = nullptr;
            ASSERT_EQ(vips_cast(scaled, &u16, VIPS_FORMAT_USHORT, nullptr), 0);
            // A cast changes the number format but not the colour tag, so the tag is set by hand
            // to have the samples read as 16-bit RGB.
            u16->Type = VIPS_INTERPRETATION_RGB16;
            bytes = test::encoded(u16, ".png");
            // These references belong to the test and are dropped only after the encode, which is
            // what runs the whole chain.
            g_object_unref(u16);
            g_object_unref(scaled);
            g_object_unref(wide);
            g_object_unref(p);
        } else {
            bytes = encoded_picture(20, 10, c.suffix, c.bands);
        }
        auto img = Image::decode(bytes_of(bytes));
        ASSERT_TRUE(img) << c.suffix << c.bands;
        auto rgb = img->to_srgb8();
        ASSERT_TRUE(rgb) << rgb.error();
        EXPECT_EQ(rgb->bands(), 3) << c.suffix << c.bands;
        // Checked apart from the band count, because three bands could still hold 16-bit samples.
        EXPECT_EQ(vips_image_get_format(rgb->vips()), VIPS_FORMAT_UCHAR) << c.suffix << c.bands;
        EXPECT_EQ(rgb->width(), 20u);
    }
}

TEST(ToSrgb8, CmykJpegBecomesRgb) {
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 40, 30, "bands", 4, nullptr), 0);
    // Tells the saver that the four bands are inks, and not colour with alpha.
    black->Type = VIPS_INTERPRETATION_CMYK;
    std::string cmyk = test::encoded(black, ".jpg");
    g_object_unref(black);
    auto thumb = image::thumbnail_jpeg(bytes_of(cmyk), {20, 20}, 80);
    ASSERT_TRUE(thumb) << thumb.error();
    auto rgb = Image::decode(*thumb);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->bands(), 3);
    EXPECT_EQ(rgb->width(), 20u);
}

TEST(EncodeJpeg, QualityAsAsked) {
    auto img = Image::decode(bytes_of(encoded_picture(120, 80, ".png")));
    ASSERT_TRUE(img);
    // Several values are tried so that a fixed built-in quality could not pass.
    for (int q : {30, 80, 95}) {
        auto jpeg = img->encode_jpeg(q);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(test::identify_bytes(std::string(jpeg->begin(), jpeg->end())).quality, q);
    }
}

TEST(ImageHandle, CopiesShareOneImage) {
    auto img = Image::decode(bytes_of(encoded_picture(10, 10, ".png")));
    ASSERT_TRUE(img);
    Image a = *img;
    Image b;
    b = a;
    Image c = std::move(b);
    EXPECT_EQ(c.vips(), img->vips());
    // Reading b after the move is deliberate: a moved-from handle must be empty and report a width
    // of 0 instead of failing.
    EXPECT_EQ(b.vips(), nullptr);
    EXPECT_EQ(b.width(), 0u);
}

TEST(EncodePng, KeepsBandsAndAlphaOfPixelsFromMemory) {
    for (int bands : {1, 2, 3, 4}) {
        std::vector<std::uint8_t> pixels(5 * 3 * bands);
        // The product wraps at 256, but 7 is odd, so the at most 60 bytes are all different and a
        // swapped band or row shows up.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 7);
        auto img = Image::from_pixels(pixels, 5, 3, bands);
        ASSERT_TRUE(img) << bands;
        auto png = img->encode_png();
        ASSERT_TRUE(png) << png.error();
        EXPECT_EQ(image::sniff_format(*png), Format::Png);
        auto back = Image::decode(*png);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width(), 5u);
        EXPECT_EQ(back->height(), 3u);
        EXPECT_EQ(back->bands(), bands);
        std::size_t size = 0;
        auto* mem = static_cast<const std::uint8_t*>(vips_image_write_to_memory(back->vips(), &size));
        // Must hold before the comparison below, which reads pixels.size() bytes from mem.
        ASSERT_EQ(size, pixels.size());
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), mem)) << bands;
        // vips_image_write_to_memory hands over a buffer that the caller frees with g_free.
        g_free(const_cast<std::uint8_t*>(mem));
    }
    // One band at 5x3 needs 15 bytes, so a buffer of 10 is refused.
    EXPECT_FALSE(Image::from_pixels(std::vector<std::uint8_t>(10), 5, 3, 1));
    EXPECT_FALSE(Image::from_pixels(std::vector<std::uint8_t>(15), 5, 3, 5));
}

}  // namespace
}  // namespace kavrel
