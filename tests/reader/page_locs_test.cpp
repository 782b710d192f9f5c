/*
 * Pins down which files or archive entries become the pages of a chapter, and in what order. The
 * helpers build Chapter values by hand, and described turns the resulting locations into short
 * strings, so that one comparison covers order, ZIP index and kind of location. The tests go from
 * folders to whole archives, then to chapters cut out of a shared ZIP, and on to archives whose
 * extension does not match their content. The MIME type chosen from a page's name is checked last.
 */
#include <gtest/gtest.h>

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

Chapter folder_chapter(const fs::path& p) { return Chapter{1.0, "c", p, std::nullopt, false, false, ChapterKind::Folder}; }
// Without inner the chapter is the whole archive. With it, numbered decides how inner is read: as
// a folder name such as "Ch 1", or as a name prefix such as "001_".
Chapter archive_chapter(const fs::path& p, std::optional<std::string> inner = std::nullopt, bool root_images = false,
                        bool numbered = false) {
    return Chapter{1.0, "c", p, std::move(inner), root_images, numbered, ChapterKind::Archive};
}

// The names of the pages, with "#index" for ZIP entries and "@" for named archive entries.
std::vector<std::string> described(const std::vector<PageLoc>& locs) {
    std::vector<std::string> out;
    for (const auto& l : locs) {
        if (auto* f = std::get_if<loc::File>(&l)) out.push_back(f->path.filename().string());
        else if (auto* z = std::get_if<loc::ZipEntry>(&l)) out.push_back(z->name + "#" + std::to_string(z->index));
        else out.push_back("@" + std::get<loc::Archive>(l).name);
    }
    return out;
}

TEST(ChapterPageLocs, FolderPagesInByteOrder) {
    TempDir dir;
    // a.JPG and A.jpg differ only in case, so this needs a file system that tells them apart.
    for (const char* n : {"b.png", "a.JPG", "A.jpg", "10.jpg", "9.jpg", "notes.txt"}) write_file(dir / "ch" / n, n);
    // A folder with an image ending must not be taken for a page.
    fs::create_directories(dir / "ch/extra.jpg");
    write_file(dir / "elsewhere/real.webp", "w");
    // Of the two links, only the one whose target exists counts as a page.
    fs::create_symlink(dir / "elsewhere/real.webp", dir / "ch/linked.webp");
    fs::create_symlink(dir / "nowhere.jpg", dir / "ch/broken.jpg");

    // Names are compared byte by byte, not as numbers: "10.jpg" comes before "9.jpg" because '1'
    // is less than '9', and upper-case 'A' comes before 'a'.
    EXPECT_EQ(described(chapter_page_locs(folder_chapter(dir / "ch"))),
              (std::vector<std::string>{"10.jpg", "9.jpg", "A.jpg", "a.JPG", "b.png", "linked.webp"}));
    Chapter loose = folder_chapter(dir / "ch");
    loose.kind = ChapterKind::Loose;
    EXPECT_EQ(chapter_page_locs(loose).size(), 6u);
    EXPECT_TRUE(chapter_page_locs(folder_chapter(dir / "missing")).empty());
}

TEST(ChapterPageLocs, ZipEntriesByIndexInNameOrder) {
    TempDir dir;
    test::write_zip(dir / "a.cbz", {{"p2.jpg"}, {"p1.jpg"}, {"scans/"}, {"Thumbs.db"}});
    // The index is the entry's place in the archive, not in the sorted list: p1.jpg was written
    // second and so has index 1.
    EXPECT_EQ(described(chapter_page_locs(archive_chapter(dir / "a.cbz"))),
              (std::vector<std::string>{"p1.jpg#1", "p2.jpg#0"}));

    // Entries that cannot be opened and links are not pages.
    test::write_raw_zip(dir / "b.cbz", {{"3.jpg", "c", 0},
                                        {"1.jpg", "a", 0, 1},                 // encrypted
                                        {"2.jpg", "b", 0, 0, 0120777},        // symbolic link
                                        {"4.jpg", "d", 97},                   // a method we cannot decode
                                        {"5.jpg", "e", 93}});                 // Zstandard
    // Entries that are left out still take up an index, so 5.jpg keeps index 4 although it is the
    // second page.
    EXPECT_EQ(described(chapter_page_locs(archive_chapter(dir / "b.cbz"))),
              (std::vector<std::string>{"3.jpg#0", "5.jpg#4"}));
}

TEST(EntryInChapter, FolderAndNumberedLayouts) {
    struct Case {
        const char* entry;
        std::optional<std::string_view> inner;
        bool root_images, numbered, want;
    };
    // In the folder layout the match has to end at a slash: "Ch 10/01.jpg" is not in "Ch 1", and
    // the bare name "Ch 1" is not a page of it. In the numbered layout, root_images also brings in
    // the cover and names such as extras/001_0001.jpg, but not a page with another chapter's
    // number.
    const Case cases[] = {
        {"any/thing.jpg", std::nullopt, false, false, true},
        // folder layout
        {"Ch 1/01.jpg", "Ch 1", false, false, true},
        {"Ch 1/x/02.jpg", "Ch 1", false, false, true},
        {"Ch 10/01.jpg", "Ch 1", true, false, false},
        {"Ch 2/01.jpg", "Ch 1", true, false, false},
        {"cover.jpg", "Ch 1", true, false, true},
        {"cover.jpg", "Ch 2", false, false, false},
        {"Ch 1", "Ch 1", false, false, false},
        // numbered layout
        {"!0000_cover.png", "001_", true, true, true},
        {"!0000_cover.png", "002_", false, true, false},
        {"001_0001.jpg", "001_", true, true, true},
        {"002_0001.jpg", "001_", true, true, false},
        {"002_0001.jpg", "002_", false, true, true},
        {"extras/001_0001.jpg", "001_", true, true, true},
        {"extras/001_0001.jpg", "001_", false, true, false},
        {"x/!0000_cover.jpg", "002_", false, true, false},
        {"!0000_cove", "!0000_", false, true, true},  // too short for the cover rule: a prefix match
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry_in_chapter(c.entry, c.inner, c.root_images, c.numbered), c.want)
            << c.entry << " in " << c.inner.value_or("(whole)");
}

TEST(ChapterPageLocs, ChaptersOfMultiChapterZips) {
    TempDir dir;
    // The entries are stored out of order on purpose, so that mixing up an index with a page
    // position shows: the cover is entry 1 but the first page.
    test::write_zip_names(dir / "v.cbz",
                          {"Ch 2/01.jpg", "!0000_cover.jpg", "Ch 1/x/02.jpg", "cover.jpg", "Ch 1/01.jpg", "Ch 10/01.jpg"});
    // Only the first chapter has root_images set, so the two images outside any folder go to Ch 1
    // and to no other chapter.
    std::vector<Chapter> chapters = {archive_chapter(dir / "v.cbz", "Ch 1", true),
                                     archive_chapter(dir / "v.cbz", "Ch 2"), archive_chapter(dir / "v.cbz", "Ch 10")};
    auto lists = chapters_page_locs(chapters);
    // One list comes back for each chapter, in the order given; the count is checked before the
    // lists are indexed.
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(described(lists[0]),
              (std::vector<std::string>{"!0000_cover.jpg#1", "Ch 1/01.jpg#4", "Ch 1/x/02.jpg#2", "cover.jpg#3"}));
    EXPECT_EQ(described(lists[1]), (std::vector<std::string>{"Ch 2/01.jpg#0"}));
    EXPECT_EQ(described(lists[2]), (std::vector<std::string>{"Ch 10/01.jpg#5"}));

    test::write_zip_names(dir / "n.cbz", {"002_0001.jpg", "001_0002.jpg", "!0000_cover.png", "001_0001.jpg"});
    EXPECT_EQ(described(chapter_page_locs(archive_chapter(dir / "n.cbz", "001_", true, true))),
              (std::vector<std::string>{"!0000_cover.png#2", "001_0001.jpg#3", "001_0002.jpg#1"}));
    // The cover is absent here because root_images is false, although it lies in the same archive.
    EXPECT_EQ(described(chapter_page_locs(archive_chapter(dir / "n.cbz", "002_", false, true))),
              (std::vector<std::string>{"002_0001.jpg#0"}));
}

TEST(ChapterPageLocs, TheRoadIsFoundByTryingNotByExtension) {
    TempDir dir;
    test::write_zip_names(dir / "zip-inside.cbr", {"b.jpg", "a.jpg"});
    test::make_rar(dir / "rar-inside.cbz", {{"a.jpg", "x"}});
    test::make_rar(dir / "real.cbr", {{"b.jpg", "x"}, {"a.jpg", "y"}, {"t.txt", "z"}});
    test::make_7z(dir / "real.7z", {{"d/2.png", "x"}, {"d/1.png", "y"}});
    test::write_zip_names(dir / "broken.cbz", {"a.jpg", "b.jpg"});
    {
        std::string bytes = test::read_file(dir / "broken.cbz");
        // rfind hits the last directory record, the one for b.jpg. The record for a.jpg stays
        // intact, yet the expected result below is no pages at all rather than one.
        bytes[bytes.rfind("PK\x01\x02", std::string::npos)] = 'X';  // damage the central directory
        write_file(dir / "broken.cbz", bytes);
    }
    test::write_zip_names(dir / "empty-of-images.cbr", {"readme.txt"});

    // A ZIP named .cbr is listed with indexes, which shows that it was read as a ZIP.
    EXPECT_EQ(described(chapter_page_locs(archive_chapter(dir / "zip-inside.cbr"))),
              (std::vector<std::string>{"a.jpg#1", "b.jpg#0"}));
    // The reverse does not hold: a RAR named .cbz gives no pages, and neither does a damaged ZIP
    // with that ending.
    EXPECT_TRUE(chapter_page_locs(archive_chapter(dir / "rar-inside.cbz")).empty());
    EXPECT_TRUE(chapter_page_locs(archive_chapter(dir / "broken.cbz")).empty());
    // The "@" shows locations that carry a name without an index. They are sorted too: b.jpg was
    // packed first but comes second, and t.txt is dropped.
    EXPECT_EQ(described(chapter_page_locs(archive_chapter(dir / "real.cbr"))),
              (std::vector<std::string>{"@a.jpg", "@b.jpg"}));
    EXPECT_EQ(described(chapter_page_locs(archive_chapter(dir / "real.7z"))),
              (std::vector<std::string>{"@d/1.png", "@d/2.png"}));
    // A chapter cut out of a multi-chapter ZIP is never read on the other road.
    EXPECT_TRUE(chapter_page_locs(archive_chapter(dir / "real.cbr", "d", true)).empty());
    EXPECT_TRUE(chapter_page_locs(archive_chapter(dir / "empty-of-images.cbr")).empty());
}

TEST(MimeForName, ByEndingElseJpeg) {
    struct Case {
        const char* name;
        const char* mime;
    };
    // An ending needs its dot, so plain "png" falls back to JPEG, while "dir/.png" counts as PNG
    // although nothing stands before the dot. Unlisted endings such as .tif fall back as well.
    const Case cases[] = {
        {"PAGE.PNG", "image/png"}, {"a.webp", "image/webp"}, {"a.Gif", "image/gif"}, {"a.avif", "image/avif"},
        {"a.BMP", "image/bmp"},    {"x.tif", "image/jpeg"},  {"x", "image/jpeg"},    {"", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},  {"png", "image/jpeg"},    {"dir/.png", "image/png"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_for_name(c.name), c.mime) << c.name;
}

}  // namespace
}  // namespace kavrel::reader
