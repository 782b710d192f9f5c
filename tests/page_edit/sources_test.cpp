// Page sources, the ComicInfo helpers and the page transforms.
#include <gtest/gtest.h>

#include "archive/zip_archive.h"
#include "image/image.h"
#include "page_edit/edit_fixture.h"
#include "page_edit/sources.h"
#include "page_edit/transform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using namespace page_edit;

// Checks page reading, stored ZIP entries, ComicInfo edits and page transforms against small
// generated files. Read results are compared with the bytes the fixtures put in, which this helper
// turns from strings into byte vectors. Transform results are decoded again or handed to outside
// tools, so the checks rest on the encoded output. The reading test sends its pages through one
// Sources object, because its decode count shows what was reused.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Sources, ReadsEveryKindAndDecodesARarOnce) {
    test::TempDir dir;
    auto pages = test::jpeg_pages(2);
    test::make_rar(dir / "a.cbr", pages);
    test::cbz_chapter(dir / "b.cbz", 2);
    test::write_file(dir / "f/x.jpg", "file bytes");
    // A ".cbr" that is really ZIP: listed by ZIP index, so read by ZIP index.
    test::cbz_chapter(dir / "zip.cbr", 2);

    Sources src;
    // The fifth field is the entry's index in a ZIP. NOT_ZIP there means the page has to be found
    // by name in a decoded RAR.
    UnitPage rar0{dir / "a.cbr", "p000.jpg", 0, 0, NOT_ZIP, true};
    UnitPage rar1{dir / "a.cbr", "p001.jpg", 0, 1, NOT_ZIP, true};
    EXPECT_EQ(src.read(rar0).value(), bytes_of(pages[0].bytes));
    EXPECT_EQ(src.read(rar1).value(), bytes_of(pages[1].bytes));
    // Two pages came out of one decode, so the second read used what the first had unpacked.
    EXPECT_EQ(src.decodes, 1u);
    UnitPage missing{dir / "a.cbr", "nope.jpg", 0, 2, NOT_ZIP, true};
    EXPECT_EQ(src.read(missing).error(), "Missing page nope.jpg");

    UnitPage zip1{dir / "b.cbz", "p001.jpg", 0, 1, 1, true};
    EXPECT_EQ(src.read(zip1).value(), bytes_of(test::jpeg_page(1)));
    UnitPage zip_cbr{dir / "zip.cbr", "p001.jpg", 0, 1, 1, true};
    EXPECT_EQ(src.read(zip_cbr).value(), bytes_of(test::jpeg_page(1)));
    // A page in a plain folder carries its full path as the entry name, and the last flag is
    // false.
    UnitPage file{dir / "f", (dir / "f/x.jpg").string(), 0, 0, 0, false};
    EXPECT_EQ(src.read(file).value(), bytes_of("file bytes"));
    UnitPage gone_file{dir / "f", (dir / "f/y.jpg").string(), 0, 0, 0, false};
    EXPECT_EQ(src.read(gone_file).error(), "No such file or directory (os error 2)");

    // A missing RAR fails each time it is asked (nothing is kept).
    UnitPage gone{dir / "gone.cbr", "p000.jpg", 0, 0, NOT_ZIP, true};
    for (int i = 0; i < 2; ++i) EXPECT_EQ(src.read(gone).error(), "Can't read " + (dir / "gone.cbr").string());
    // One decode for a.cbr plus one for each of the two failed tries makes 3. The lookup of
    // nope.jpg and the ZIP reads, zip.cbr included, therefore added none.
    EXPECT_EQ(src.decodes, 3u);
}

TEST(WriteStored, UncompressedAndDatedNineteenEighty) {
    test::TempDir dir;
    auto path = dir / "o.zip";
    {
        // The writer works on a raw descriptor that the test closes itself. finish() has to come
        // before that close, and the block ends the writer before the archive is opened for
        // reading.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        archive::ZipWriter zip(fd);
        ASSERT_TRUE(write_stored(zip, "a.jpg", bytes_of(std::string(1000, 'a'))));
        ASSERT_TRUE(zip.finish());
        ::close(fd);
    }
    auto za = archive::ZipArchive::open(path).value();
    auto info = za.raw_info(0).value();
    EXPECT_EQ(info.method, 0);
    // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day in the
    // low five bits. 0x21 is 1 × 32 + 1, so 1 January 1980.
    EXPECT_EQ(info.dos_date, 0x21);
    EXPECT_EQ(info.dos_time, 0);
}

// The match ignores case and looks at the last path part as a whole, so a longer name on either
// side fails.
TEST(ComicInfo, NamesAndUpdates) {
    for (auto [name, want] : std::vector<std::pair<std::string, bool>>{{"ComicInfo.xml", true},
                                                                        {"COMICINFO.XML", true},
                                                                        {"sub/comicInfo.Xml", true},
                                                                        {"ComicInfo.xml.bak", false},
                                                                        {"xComicInfo.xml", false},
                                                                        {"", false}})
        EXPECT_EQ(is_comicinfo(name), want) << name;

    // Each input is updated to 20 pages. An existing PageCount is rewritten in place. Without one,
    // a line goes in just before the closing ComicInfo tag, and text lacking that tag gets none. A
    // closing Pages tag that stands before the opening one is left as it is.
    struct Case {
        std::string in, want;
    } cases[] = {
        // A multi-line page list goes with every line end after it.
        {"<ComicInfo>\n  <Pages>\n    <Page Image=\"0\"/>\n  </Pages>\n\n  <PageCount>24</PageCount>\n</ComicInfo>",
         "<ComicInfo>\n    <PageCount>20</PageCount>\n</ComicInfo>"},
        {"<ComicInfo>\n  <Pages />\n</ComicInfo>", "<ComicInfo>\n  \n  <PageCount>20</PageCount>\n</ComicInfo>"},
        {"<ComicInfo><Pages/></ComicInfo>", "<ComicInfo>  <PageCount>20</PageCount>\n</ComicInfo>"},
        {"</Pages><Pages>x", "</Pages><Pages>x"},
        {"<Pages>a</Pages>\r\nrest", "rest"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(update_comicinfo(c.in, 20), c.want) << c.in;
}

struct Decoded {
    std::uint32_t w, h;
    image::Format format;
};
// The size is read from the decoded output, so a wrong encode shows up even if the transform
// itself reported success.
Decoded look(const Transformed& t) {
    auto img = image::Image::decode(t.bytes).value();
    return {img.width(), img.height(), image::sniff_format(t.bytes)};
}

std::string png_page(int w, int h) {
    // libvips save calls take a list of options that has to end with a null pointer.
    return test::encoded_image(w, h, [](VipsImage* in, void** b, size_t* n) { return vips_pngsave_buffer(in, b, n, nullptr); });
}
std::string webp_page(int w, int h) {
    return test::encoded_image(w, h, [](VipsImage* in, void** b, size_t* n) { return vips_webpsave_buffer(in, b, n, nullptr); });
}
std::string gif_page(int w, int h) {
    return test::encoded_image(w, h, [](VipsImage* in, void** b, size_t* n) { return vips_gifsave_buffer(in, b, n, nullptr); });
}

TEST(TransformPage, HalvesCropsAndTurns) {
    // The odd width makes the halves differ: the left gets 1001 / 2 = 500 columns and the right
    // the remaining 501.
    auto jpeg = bytes_of(test::encoded_image(1001, 60));
    struct Case {
        std::optional<Half> half;
        std::optional<Crop> crop;
        std::uint32_t rotate;
        std::uint32_t w, h;
    } cases[] = {
        {Half::Left, {}, 0, 500, 60},
        {Half::Right, {}, 0, 501, 60},
        {{}, Crop{0.1f, 0, 0.1f, 0}, 0, 801, 60},  // round(0.8 × 1001) = 801
        {Half::Left, Crop{0.1f, 0, 0.1f, 0}, 0, 400, 60},
        {{}, {}, 90, 60, 1001},
        {{}, {}, 270, 60, 1001},
        {{}, {}, 180, 1001, 60},
        {{}, {}, 45, 1001, 60},
        {{}, {}, 360, 1001, 60},
        {{}, Crop{0, 0.45f, 0, 0.45f}, 90, 6, 1001},
    };
    for (const auto& c : cases) {
        // The crop is applied before the turn. In the last case top and bottom take 45 % each,
        // leaving 60 × 0.1 = 6 rows, and the quarter turn makes that the width. Turning first
        // would have left 60 × 100. Angles 45 and 360 leave the size alone.
        auto t = transform_page(jpeg, c.half, c.crop, c.rotate);
        ASSERT_TRUE(t) << t.error();
        auto d = look(*t);
        EXPECT_EQ(std::pair(d.w, d.h), std::pair(c.w, c.h)) << c.rotate;
        EXPECT_EQ(t->ext, "jpg");
    }
}

// The wanted values are x, y, width and height. The offset is the rounded left share and the width
// the rounded remaining share, kept to at least 1 and inside the page. For 3 columns and 0.45 off
// the left, x is round(1.35) = 1 and the width round(1.65) = 2. For 5 columns and 0.3, round(3.5)
// = 4 would pass the edge from x = 2, so it becomes 3.
TEST(TransformPage, CropRectangleRounding) {
    struct Case {
        std::uint32_t w, h;
        Crop crop;
        std::array<std::uint32_t, 4> want;
    } cases[] = {
        {1000, 10, {0.1f, 0, 0, 0}, {100, 0, 900, 10}},
        {1000, 10, {0.1f, 0, 0.1f, 0}, {100, 0, 800, 10}},
        {3, 3, {0.45f, 0, 0, 0}, {1, 0, 2, 3}},       // round(0.55 × 3) = 2 fits
        {2, 2, {0.45f, 0, 0.45f, 0}, {1, 0, 1, 2}},   // rounds to 0, keeps 1 column
        {5, 5, {0.3f, 0, 0, 0}, {2, 0, 3, 5}},        // round(1.5) = 2, width limited to 3
    };
    for (const auto& c : cases) EXPECT_EQ(crop_rect(c.w, c.h, c.crop), c.want) << c.w;
}

TEST(TransformPage, OutputFamilyAndNoMetadata) {
    test::TempDir dir;
    struct Case {
        std::string bytes;
        const char* ext;
    } cases[] = {{test::encoded_image(40, 30), "jpg"}, {png_page(40, 30), "png"}, {webp_page(40, 30), "webp"},
                 {gif_page(40, 30), "png"}};
    for (const auto& c : cases) {
        auto t = transform_page(bytes_of(c.bytes), Half::Left, {}, 0);
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->ext, c.ext);
        auto out = dir / (std::string("out.") + c.ext);
        test::write_file(out, std::string(t->bytes.begin(), t->bytes.end()));
        std::string text;
        if (t->ext == "jpg") {
            ASSERT_EQ(test::run("identify -format '%wx%h %Q' " + test::quoted(out), &text), 0);
            // Half of 40 columns is 20, and the last number is the JPEG quality that identify
            // reads from the file.
            EXPECT_EQ(text, "20x30 92");
        } else if (t->ext == "webp") {
            ASSERT_EQ(test::run("webpinfo " + test::quoted(out), &text), 0);
            EXPECT_NE(text.find("Format: Lossless"), std::string::npos) << text;
        }
        // The string may still hold the output of identify or webpinfo, which would spoil the
        // check for empty text.
        text.clear();
        // With three -s options exiftool prints bare values, so empty output means that neither
        // EXIF nor ICC tags were found.
        ASSERT_EQ(test::run("exiftool -s -s -s -EXIF:all -ICC_Profile:all " + test::quoted(out) + " 2>/dev/null", &text), 0);
        EXPECT_EQ(text, "") << c.ext;
    }
}

TEST(TransformPage, Refusals) {
    auto bad = transform_page(bytes_of("not an image"), {}, {}, 90);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Can't decode page: ")) << bad.error();
    // One column halves to 1 / 2 = 0 on the left and 1 on the right, so a crop of the left half
    // has nothing to work on.
    auto one = bytes_of(png_page(1, 5));
    EXPECT_EQ(transform_page(one, Half::Left, Crop{0.1f, 0, 0, 0}, 0).error(),
              "Can't crop the empty half of a page 1 pixel wide");
    // The right half keeps its column: the offset is round(0.1) = 0 and the width round(0.9) = 1.
    auto right = transform_page(one, Half::Right, Crop{0.1f, 0, 0, 0}, 0);
    ASSERT_TRUE(right) << right.error();
    EXPECT_EQ(look(*right).w, 1u);
}

}  // namespace
}  // namespace kavrel
