/*
 * Tests the walk through an archive from front to back, which lists its images or hands them out
 * one by one. list_archive_images() answers sorted names, while extract_archive_images() calls
 * back with each image in the order stored and returns whether the whole archive could be read.
 * Small archives are made in each format, then cut short or given a misleading name.
 */
#include "reader/archive_walk.h"

#include <gtest/gtest.h>

#include "archive/zip_fixture.h"
#include "reader/page_fixtures.h"

namespace kavrel::reader {
namespace {

namespace fs = std::filesystem;
using test::NamedPage;
using test::TempDir;

using Handed = std::vector<std::pair<std::string, std::string>>;

// Collects what the callback receives. Images handed over before a failure stay in the list, so a
// false result can come with some pages.
std::pair<bool, Handed> extract_all(const fs::path& archive) {
    Handed handed;
    bool whole = extract_archive_images(archive, [&](const std::string& name, std::vector<std::uint8_t> bytes) {
        handed.emplace_back(name, std::string(bytes.begin(), bytes.end()));
    });
    return {whole, handed};
}

const std::vector<NamedPage> MIXED = {
    {"b/02.jpg", "two"}, {"b/01.png", "one"}, {"notes.txt", "text"}, {"a.JPG", "A"}, {"z.gif", "zed"},
};
// The expected list is sorted by the full path, keeps "a.JPG" in spite of its upper-case extension
// and leaves out the text file.
const std::vector<std::string> MIXED_IMAGES = {"a.JPG", "b/01.png", "b/02.jpg", "z.gif"};

TEST(ArchiveWalk, ImagesOfEveryFrontToBackFormat) {
    TempDir dir;
    test::make_rar(dir / "a.cbr", MIXED);
    test::make_rar(dir / "solid.rar", MIXED, {.solid = true});
    test::make_7z(dir / "a.7z", MIXED);
    test::pack_with(dir / "a.tar.gz", MIXED, "tar czf");

    for (const char* name : {"a.cbr", "solid.rar", "a.7z", "a.tar.gz"}) {
        EXPECT_EQ(list_archive_images(dir / name), MIXED_IMAGES) << name;
        auto [whole, handed] = extract_all(dir / name);
        EXPECT_TRUE(whole) << name;
        // A map, because the order of the images may differ between the formats.
        std::map<std::string, std::string> got(handed.begin(), handed.end());
        EXPECT_EQ(got.size(), 4u) << name;
        EXPECT_EQ(got["b/01.png"], "one") << name;
        EXPECT_EQ(got["z.gif"], "zed") << name;
    }
    // The RAR writer keeps the given order, which the walk hands on unsorted.
    auto [whole, handed] = extract_all(dir / "a.cbr");
    ASSERT_EQ(handed.size(), 4u);
    EXPECT_EQ(handed[0].first, "b/02.jpg");
    EXPECT_EQ(handed[2].first, "a.JPG");
}

TEST(ArchiveWalk, DamagedArchivesGivePartialListsAndFalse) {
    TempDir dir;
    auto pages = test::jpeg_pages(5);
    std::string rar = test::rar4_archive({{pages[0].name, pages[0].bytes}, {pages[1].name, pages[1].bytes},
                                          {pages[2].name, pages[2].bytes}, {pages[3].name, pages[3].bytes},
                                          {pages[4].name, pages[4].bytes}});
    // Cut in the middle of the last page's data.
    test::write_file(dir / "cut.cbr", rar.substr(0, rar.size() - 7 - pages[4].bytes.size() / 2));
    EXPECT_EQ(list_archive_images(dir / "cut.cbr"),
              (std::vector<std::string>{"p000.jpg", "p001.jpg", "p002.jpg", "p003.jpg", "p004.jpg"}));
    auto [whole, handed] = extract_all(dir / "cut.cbr");
    EXPECT_FALSE(whole);
    // The header of the fifth page survives the cut, so it is still listed, but its data is
    // incomplete and it is not handed out. The four pages before it arrive whole.
    ASSERT_EQ(handed.size(), 4u);
    EXPECT_EQ(handed[3].second, pages[3].bytes);

    // A 7z keeps its directory at the end: cut short, it opens not at all.
    test::make_7z(dir / "cut.7z", pages);
    fs::resize_file(dir / "cut.7z", fs::file_size(dir / "cut.7z") - 40);
    EXPECT_TRUE(list_archive_images(dir / "cut.7z").empty());
    EXPECT_FALSE(extract_all(dir / "cut.7z").first);
}

TEST(ArchiveWalk, FormatComesFromTheName) {
    TempDir dir;
    test::make_rar(dir / "rar-inside.cbz", MIXED);
    test::write_zip(dir / "zip-inside.cbr", {{"a.jpg"}});
    test::make_rar(dir / "a.txt", MIXED);
    test::write_zip(dir / "real.cbz", {{"p/2.jpg"}, {"p/1.jpg"}, {"x.txt"}});
    // The contents of the first three are readable archives, but the extension picks another
    // format or none. Such a file gives an empty list and false, just as a missing one does.
    for (const char* name : {"rar-inside.cbz", "zip-inside.cbr", "a.txt", "missing.7z"}) {
        EXPECT_TRUE(list_archive_images(dir / name).empty()) << name;
        EXPECT_FALSE(extract_all(dir / name).first) << name;
    }
    // The ZIP format starts from the central directory, like the ZIP road.
    EXPECT_EQ(list_archive_images(dir / "real.cbz"), (std::vector<std::string>{"p/1.jpg", "p/2.jpg"}));
}

}  // namespace
}  // namespace kavrel::reader
