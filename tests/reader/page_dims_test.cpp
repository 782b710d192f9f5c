/*
 * Compares the sizes that page_dims reads from image bytes with those that ImageMagick's identify
 * reports for the same images. One set of samples is written as plain files and then packed into a
 * ZIP and a 7z archive, so a single source of expected sizes serves all three ways of reading. The
 * last test turns to damaged, misnamed and absent images, where no size may come back.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "archive/zip_fixture.h"
#include "reader/page_fixtures.h"
#include "reader/page_loc.h"

namespace kavrel::reader {
namespace {

namespace fs = std::filesystem;
using library::Chapter;
using library::ChapterKind;
using test::TempDir;
using test::write_file;

// Gives nothing if the command fails or its output does not start with two numbers. The [0]
// selects the first frame, so an image with several frames still yields one size.
std::optional<PageDims> identify(const fs::path& file) {
    std::string out;
    if (test::run("identify -format '%w %h\\n' " + test::quoted(file) + "'[0]' 2>/dev/null", &out) != 0)
        return std::nullopt;
    PageDims d;
    if (std::sscanf(out.c_str(), "%u %u", &d.width, &d.height) != 2) return std::nullopt;
    return d;
}

// A JPEG whose frame header comes after a large metadata segment and a comment.
std::string jpeg_with_big_segments(int w, int h) {
    std::string jpeg = test::encoded_image(w, h);
    std::string app1 = "\xFF\xE1";
    // The segment length is written high byte first: 60000 is 0xEA60, so the bytes are EA and 60.
    // It counts its own two bytes and the four of "Exif", which leaves 59994 zeros as filler.
    std::size_t len = 60000;
    app1 += char(len >> 8);
    app1 += char(len & 0xFF);
    app1 += "Exif";
    app1 += std::string(len - 6, '\0');
    // The explicit length 4 keeps the zero byte, at which a plain C string would end. The length
    // field says 7: two bytes for itself and five for "hello".
    std::string com = std::string("\xFF\xFE\x00\x07", 4) + "hello";
    // The first two bytes are the start-of-image marker, which must stay in front; both segments
    // go directly behind it.
    return jpeg.substr(0, 2) + app1 + com + jpeg.substr(2);
}

struct Sample {
    std::string name;
    std::string bytes;
};

std::vector<Sample> samples() {
    using test::encoded_image;
    return {
        {"baseline.jpg", encoded_image(37, 23)},
        {"progressive.JPEG", encoded_image(41, 19, [](VipsImage* in, void** b, size_t* l) {
             return vips_jpegsave_buffer(in, b, l, "interlace", TRUE, nullptr);
         })},
        {"segments.jpg", jpeg_with_big_segments(29, 31)},
        {"a.png", encoded_image(53, 7, [](VipsImage* in, void** b, size_t* l) {
             return vips_pngsave_buffer(in, b, l, nullptr);
         })},
        {"a.gif", encoded_image(17, 45, [](VipsImage* in, void** b, size_t* l) {
             return vips_gifsave_buffer(in, b, l, nullptr);
         })},
        {"lossy.webp", encoded_image(61, 33, [](VipsImage* in, void** b, size_t* l) {
             return vips_webpsave_buffer(in, b, l, nullptr);
         })},
        {"lossless.webp", encoded_image(3001, 5, [](VipsImage* in, void** b, size_t* l) {
             return vips_webpsave_buffer(in, b, l, "lossless", TRUE, nullptr);
         })},
        {"alpha.webp", encoded_image(22, 44, [](VipsImage* in, void** b, size_t* l) {
             // The saver is called as for lossy.webp; the fourth band, passed as the last
             // argument, is what sets this sample apart.
             return vips_webpsave_buffer(in, b, l, nullptr);
         }, 4)},
        {"a.avif", encoded_image(40, 30, [](VipsImage* in, void** b, size_t* l) {
             return vips_heifsave_buffer(in, b, l, "compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1, nullptr);
         })},
    };
}

TEST(PageDims, HeadersOfEveryPageFormatMatchIdentify) {
    TempDir dir;
    auto list = samples();
    for (const auto& s : list) write_file(dir / "ch" / s.name, s.bytes);
    ASSERT_EQ(test::run("convert -size 19x27 xc:red " + test::quoted(dir / "ch/a.bmp")), 0);
    // The BMP2: prefix makes convert write the old version 2 header, which stores width and height
    // in another layout than later ones.
    ASSERT_EQ(test::run("convert -size 9x11 xc:blue BMP2:" + test::quoted(dir / "ch/old.bmp")), 0);
    // Both BMP files are read back into the list, so that the page count below agrees and the
    // archives get them too.
    list.push_back({"a.bmp", test::read_file(dir / "ch/a.bmp")});
    list.push_back({"old.bmp", test::read_file(dir / "ch/old.bmp")});

    Chapter folder{1.0, "c", dir / "ch", std::nullopt, false, false, ChapterKind::Folder};
    auto locs = chapter_page_locs(folder);
    // Without this check, a format missing from the page list would just be skipped by the loop.
    ASSERT_EQ(locs.size(), list.size());
    for (const auto& l : locs) {
        const fs::path& file = std::get<loc::File>(l).path;
        auto want = identify(file);
        // Two empty results would compare equal, so the expected size must exist first. The
        // archive loop below can do without this, as it uses the same files again.
        ASSERT_TRUE(want) << file;
        EXPECT_EQ(page_dims(folder, l), want) << file;
    }

    // The same images inside a ZIP and a 7z chapter: read whole, format told by the signature.
    // Every entry is named .jpg: the name does not tell the format.
    std::vector<test::NamedPage> pages;
    std::vector<test::ZipItem> items;
    for (const auto& s : list) {
        // The extra ending goes behind the real one: a.png becomes in/a.png.jpg.
        pages.push_back({"in/" + s.name + ".jpg", s.bytes});
        items.push_back({pages.back().name, s.bytes});
    }
    test::write_zip(dir / "a.cbz", items);
    test::make_7z(dir / "a.7z", pages);
    for (const char* name : {"a.cbz", "a.7z"}) {
        Chapter c{1.0, "c", dir / name, std::nullopt, false, false, ChapterKind::Archive};
        auto alocs = chapter_page_locs(c);
        ASSERT_EQ(alocs.size(), list.size()) << name;
        for (const auto& l : alocs) {
            std::string entry = std::holds_alternative<loc::ZipEntry>(l) ? std::get<loc::ZipEntry>(l).name
                                                                         : std::get<loc::Archive>(l).name;
            // stem() takes off only the last ending, so in/a.png.jpg leads back to a.png, the file
            // that identify can read.
            std::string original = fs::path(entry).stem().string();
            EXPECT_EQ(page_dims(c, l), identify(dir / "ch" / original)) << name << " " << entry;
        }
    }
}

TEST(PageDims, UnreadableHeadersGiveNone) {
    TempDir dir;
    std::string png = test::encoded_image(5, 5, [](VipsImage* in, void** b, size_t* l) {
        return vips_pngsave_buffer(in, b, l, nullptr);
    });
    write_file(dir / "ch/png-named.jpg", png);  // the extension decides the decoder of a file
    // 20 bytes hold the 8-byte signature, the chunk length and type, and the width; the height
    // would come next.
    write_file(dir / "ch/short.png", png.substr(0, 20));
    write_file(dir / "ch/text.webp", "RIFF this is not a picture at all");
    write_file(dir / "ch/cut.jpg", test::encoded_image(5, 5).substr(0, 40));
    Chapter folder{1.0, "c", dir / "ch", std::nullopt, false, false, ChapterKind::Folder};
    auto locs = chapter_page_locs(folder);
    // All four are still listed, since the list goes by name; only reading the size fails.
    ASSERT_EQ(locs.size(), 4u);
    for (const auto& l : locs) EXPECT_FALSE(page_dims(folder, l)) << std::get<loc::File>(l).path;
    // Built by hand, because listing the folder would not give a file that is not there.
    EXPECT_FALSE(page_dims(folder, loc::File{dir / "ch/missing.png"}));

    test::write_zip(dir / "a.cbz", {{"notes.jpg", "plain words, no image"}});
    Chapter zip{1.0, "c", dir / "a.cbz", std::nullopt, false, false, ChapterKind::Archive};
    EXPECT_FALSE(page_dims(zip, chapter_page_locs(zip).at(0)));
}

}  // namespace
}  // namespace kavrel::reader
