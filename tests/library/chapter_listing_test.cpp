#include "library/chapter_listing.h"

#include <gtest/gtest.h>

#include "archive/zip_fixture.h"
#include "library/chapter_fixture.h"

using namespace kavrel::library;
using namespace kavrel::test;
namespace fs = std::filesystem;
using Labels = std::vector<std::string>;

namespace {
// A volume packed with `chapters` chapters of two pages each, named by page-name prefix.
void packed_volume(const fs::path& p, int chapters) {
    std::vector<std::string> pages;
    for (int c = 1; c <= chapters; ++c)
        for (int n = 1; n <= 2; ++n) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%03d_%04d.jpg", c, n);
            pages.push_back(buf);
        }
    write_zip_names(p, pages);
}
}  // namespace

TEST(ChapterListing, VolumeFoldersInterleaveByNumber) {
    {
        TempDir t;
        for (int i = 1; i <= 20; ++i) chapter_dir(t / (i <= 10 ? "Vol 1" : "Vol 2") / ("Ch " + std::to_string(i)));
        auto c = list_chapters_impl(t.path(), true);
        ASSERT_EQ(c.size(), 20u);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(c[i].num, i + 1);
        EXPECT_EQ(c[10].path, t / "Vol 2/Ch 11");
    }
    {
        TempDir t;
        for (const char* ch : {"Ch 2 (x)", "Ch 1 (x)"}) chapter_dir(t / "Vol 1" / ch);
        for (const char* ch : {"Ch 2", "Ch 1"}) chapter_dir(t / "Vol 2" / ch);
        EXPECT_EQ(labels(list_chapters_impl(t.path(), false)), (Labels{"Ch 1", "Ch 1 (x)", "Ch 2", "Ch 2 (x)"}));
    }
}

TEST(ChapterListing, PackedVolumesThenNewerLooseChapters) {
    TempDir t;
    for (int i = 1; i <= 30; ++i) chapter_dir(t / ("Ch " + std::to_string(i)));
    chapter_dir(t / "Extra");
    packed_volume(t / "volumes cbz/s Vol 01.cbz", 10);
    packed_volume(t / "volumes cbz/s Vol 02.cbz", 10);

    auto c = list_chapters_impl(t.path(), true);
    ASSERT_EQ(c.size(), 31u);
    EXPECT_EQ(c[0].label, "Vol 1 · Ch. 1");
    EXPECT_EQ(c[0].inner, "001_");
    EXPECT_EQ(c[10].label, "Vol 2 · Ch. 11");
    EXPECT_EQ(c[10].inner, "001_");
    EXPECT_EQ(c[19].label, "Vol 2 · Ch. 20");
    EXPECT_EQ(c[19].path, t / "volumes cbz/s Vol 02.cbz");
    EXPECT_EQ(c[20].label, "Ch 21");
    EXPECT_EQ(c[29].label, "Ch 30");
    EXPECT_EQ(c[30].label, "Extra");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(c[i].num, i + 1);

    auto plain = list_chapters_impl(t.path(), false);
    ASSERT_EQ(plain.size(), 31u);
    EXPECT_EQ(plain[0].label, "Ch 1");
    EXPECT_EQ(plain[0].kind, ChapterKind::Folder);
}

TEST(ChapterListing, LaterVolumePackedBesideEarlierLooseChapters) {
    // A download of volume 2 beside the two chapters of volume 1 still loose: its chapters are
    // numbered 1 and 2 by position, yet the loose ones are not inside it.
    TempDir t;
    chapter_dir(t / "Chapter 1");
    chapter_dir(t / "Chapter 2");
    packed_volume(t / "volumes cbz/s - Vol.02.cbz", 2);
    EXPECT_EQ(labels(list_chapters_impl(t.path(), true)), (Labels{"Chapter 1", "Chapter 2", "Vol 2 · Ch. 1", "Vol 2 · Ch. 2"}));
}

TEST(ChapterListing, LooseArchivesAndOrganizedFolder) {
    TempDir t;
    write_file(t / "Ch 1.cbz", "x");
    write_file(t / "Ch 2.cbz", "x");
    write_file(t / "volumes cbz/S Vol 03.cbz", "x");
    // Without marker-named volumes in the series folder, "volumes cbz" is not merged.
    EXPECT_EQ(labels(list_chapters_impl(t.path(), true)), (Labels{"Ch 1.cbz", "Ch 2.cbz"}));
}

TEST(ChapterListing, RootVolumesJoinOrganizedOnes) {
    TempDir t;
    write_file(t / "Series Vol 01.cbz", "x");
    write_file(t / "Series Vol 02.cbz", "x");
    write_file(t / "volumes cbz/Series Vol 02.cbz", "x");
    write_file(t / "volumes cbz/Series Vol 03.cbz", "x");
    auto c = list_chapters_impl(t.path(), true);
    EXPECT_EQ(labels(c), (Labels{"Series Vol 01.cbz", "Series Vol 02.cbz", "Series Vol 03.cbz"}));
    EXPECT_EQ(c[1].path, t / "Series Vol 02.cbz");
    EXPECT_EQ(c[2].path, t / "volumes cbz/Series Vol 03.cbz");
    EXPECT_EQ(labels(list_chapters_impl(t.path(), false)), (Labels{"Series Vol 01.cbz", "Series Vol 02.cbz"}));
}

TEST(ChapterListing, DocumentVolumesAreNoChapters) {
    TempDir t;
    write_file(t / "volumes epub/S v1.epub", "x");
    write_file(t / "volumes pdf/S v2.pdf", "x");
    write_file(t / "S v3.pdf", "x");
    EXPECT_TRUE(list_chapters_impl(t.path(), true).empty());
    EXPECT_TRUE(list_chapters_impl(t.path(), false).empty());
}

TEST(ChapterListing, ChaptersFolderFallback) {
    TempDir t;
    chapter_dir(t / "chapters/Ch 2");
    chapter_dir(t / "chapters/Ch 1");
    EXPECT_EQ(labels(list_chapters_impl(t.path(), true)), (Labels{"Ch 1", "Ch 2"}));
    EXPECT_EQ(labels(list_chapters_impl(t.path(), false)), (Labels{"Ch 1", "Ch 2"}));
    TempDir e;
    fs::create_directories(e / "chapters");
    EXPECT_TRUE(list_chapters_impl(e.path(), true).empty());
}

TEST(ChapterListing, OrganizedFolderFallbackWithoutLooseChapters) {
    TempDir t;
    write_file(t / "volumes/S v2.cbz", "x");
    write_file(t / "volumes/S v1.cbr", "x");
    chapter_dir(t / "chapters/Ch 1");  // the organized output wins over "chapters"
    EXPECT_EQ(labels(list_chapters_impl(t.path(), false)), (Labels{"S v1.cbr", "S v2.cbz"}));
}

TEST(ChapterListing, ArchivesAndSubfolders) {
    TempDir t;
    write_file(t / "Ch 3.cbz", "x");
    chapter_dir(t / "Ch 1");
    chapter_dir(t / "Ch 2");
    EXPECT_EQ(labels(list_chapters_impl(t.path(), false)), (Labels{"Ch 1", "Ch 2"}));
    EXPECT_EQ(labels(list_chapters_impl(t.path(), true)), (Labels{"Ch 3.cbz"}));
    EXPECT_EQ(labels(chapter_subdirs(t.path())), (Labels{"Ch 1", "Ch 2"}));
}

TEST(ChapterListing, MissingFolder) {
    EXPECT_TRUE(list_chapters_impl("/nonexistent/kavrel", true).empty());
    EXPECT_TRUE(list_chapters_impl("/nonexistent/kavrel", false).empty());
}

TEST(ChapterListing, MergeKeepsPackedOrderAndNewerChapters) {
    auto ch = [](std::optional<double> n, const char* label) { return Chapter{n, label, {}, {}, false, false, ChapterKind::Folder}; };
    auto merged = merge_packed_with_new_chapters({ch(2, "p2"), ch(1, "p1"), ch(std::nullopt, "px")},
                                                 {ch(1, "f1"), ch(2, "f2"), ch(3, "f3"), ch(std::nullopt, "fx"), ch(2.5, "f2.5")});
    EXPECT_EQ(labels(merged), (Labels{"p2", "p1", "px", "f3", "fx", "f2.5"}));
}
