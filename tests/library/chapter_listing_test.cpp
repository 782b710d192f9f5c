/*
 * Builds series folders in temporary directories and checks which chapters list_chapters_impl
 * returns, in what order and with which labels and paths. Its second argument settles what is
 * shown when a series has both forms: true favours archives and packed volumes, false the chapter
 * folders. Where packed volumes meet loose chapters, the tests pin down which loose ones are
 * dropped and where the volume is placed. The last test calls the merge step directly on hand-made
 * chapters, without touching the disk.
 */
#include "library/chapter_listing.h"

#include <gtest/gtest.h>

#include <functional>

#include "archive/zip_fixture.h"
#include "library/chapter_fixture.h"

using namespace kavrel::library;
using namespace kavrel::test;
namespace fs = std::filesystem;
using Labels = std::vector<std::string>;

namespace {
// A volume packed with `chapters` chapters of two pages each, named by page-name prefix.
void packed_volume(const fs::path& p, int chapters) {
    // For two chapters this writes 001_0001.jpg, 001_0002.jpg, 002_0001.jpg and 002_0002.jpg. The
    // part up to the underscore tells the chapters apart, and it starts again at 001 in every
    // volume.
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
        // The order goes by number; sorted as plain text, Ch 10 would come before Ch 2.
        for (int i = 0; i < 20; ++i) EXPECT_EQ(c[i].num, i + 1);
        EXPECT_EQ(c[10].path, t / "Vol 2/Ch 11");
    }
    {
        TempDir t;
        // Both volumes hold chapters 1 and 2, so their chapters mix. At an equal number the plain
        // label goes first, although its folder lies in Vol 2.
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
    // Twenty packed chapters, loose 21 to 30 and Extra make 31. Loose 1 to 20 are dropped because
    // the volumes already cover them, while Extra has no number to compare and stays.
    ASSERT_EQ(c.size(), 31u);
    EXPECT_EQ(c[0].label, "Vol 1 · Ch. 1");
    // The page-name prefix of this chapter within its archive. Volume 2 uses 001_ again, so inner
    // identifies a chapter only together with path.
    EXPECT_EQ(c[0].inner, "001_");
    // Volume 1 holds ten chapters, so the count runs on and the first chapter of volume 2 is
    // number 11.
    EXPECT_EQ(c[10].label, "Vol 2 · Ch. 11");
    EXPECT_EQ(c[10].inner, "001_");
    EXPECT_EQ(c[19].label, "Vol 2 · Ch. 20");
    EXPECT_EQ(c[19].path, t / "volumes cbz/s Vol 02.cbz");
    EXPECT_EQ(c[20].label, "Ch 21");
    EXPECT_EQ(c[29].label, "Ch 30");
    EXPECT_EQ(c[30].label, "Extra");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(c[i].num, i + 1);

    auto plain = list_chapters_impl(t.path(), false);
    // Thirty loose chapters and Extra also make 31, so the size cannot tell this list from the one
    // above; the label and kind can.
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

TEST(ChapterListing, LaterVolumePackedAmongLooseChapters) {
    // Loose chapters older than the packed volume stay ahead of it, newer ones follow it, so the
    // reading order never goes back. The volume's own chapter numbers decide when its folders carry
    // them; otherwise it takes the first gap in the loose numbers that can hold its chapters.
    struct Case {
        const char* what;
        std::vector<std::string> loose;
        // Writes the archive at the given path. The cases differ in how the pages are named, which
        // decides how the volume is split.
        std::function<void(const fs::path&)> pack;
        Labels order;
    };
    // The inner lambda copies chapters because it is called from the loop below, after the outer
    // one has returned.
    auto numbered = [](int chapters) { return [=](const fs::path& v) { packed_volume(v, chapters); }; };
    auto folders = [](std::vector<std::string> names) {
        return [=](const fs::path& v) {
            std::vector<std::string> pages;
            // Each name becomes a folder with one page inside the archive, so the volume carries
            // real chapter numbers.
            for (const auto& n : names) pages.push_back(n + "/01.jpg");
            write_zip_names(v, pages);
        };
    };
    // Neither folders nor chapter prefixes, so the archive cannot be split and is listed as one
    // entry under its file name.
    auto flat = [](const fs::path& v) { write_zip_names(v, {"001.jpg", "002.jpg"}); };
    // In the second case the loose numbers jump from 4 to 9, and 5 to 8 can hold three chapters.
    // In the third, only 2 is free between 1 and 3, so the volume moves on to the gap between 3
    // and 8. In the fourth its own numbers 41 to 43 place it, and loose Chapter 42 is dropped as a
    // copy.
    const std::vector<Case> cases{
        {"newer chapters after a numbered volume",
         {"Chapter 51", "Chapter 52"},
         numbered(2),
         {"Vol 5 · Ch. 1", "Vol 5 · Ch. 2", "Chapter 51", "Chapter 52"}},
        {"older and newer around a numbered volume",
         {"Chapter 1", "Chapter 2", "Chapter 3", "Chapter 4", "Chapter 9", "Chapter 10"},
         numbered(3),
         {"Chapter 1", "Chapter 2", "Chapter 3", "Chapter 4", "Vol 5 · Ch. 1", "Vol 5 · Ch. 2", "Vol 5 · Ch. 3",
          "Chapter 9", "Chapter 10"}},
        {"a gap too narrow for the volume",
         {"Chapter 1", "Chapter 3", "Chapter 8"},
         numbered(3),
         {"Chapter 1", "Chapter 3", "Vol 5 · Ch. 1", "Vol 5 · Ch. 2", "Vol 5 · Ch. 3", "Chapter 8"}},
        {"the volume's own numbers; a loose copy of one of its chapters goes",
         {"Chapter 40", "Chapter 42", "Chapter 44"},
         folders({"Chapter 41", "Chapter 42", "Chapter 43"}),
         {"Chapter 40", "Vol 5 · Chapter 41", "Vol 5 · Chapter 42", "Vol 5 · Chapter 43", "Chapter 44"}},
        {"a whole volume of plain pages", {"Chapter 51", "Extra"}, flat, {"G - Vol.05.cbz", "Chapter 51", "Extra"}},
    };
    for (const auto& c : cases) {
        TempDir t;
        for (const auto& l : c.loose) chapter_dir(t / l);
        c.pack(t / "volumes cbz/G - Vol.05.cbz");
        EXPECT_EQ(labels(list_chapters_impl(t.path(), true)), c.order) << c.what;
    }
}

TEST(ChapterListing, LooseArchivesAndOrganizedFolder) {
    TempDir t;
    // The content "x" is no real archive, so nothing can be read from inside and the file is
    // listed whole under its name.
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
    // Volume 2 exists in both places, and the copy in the series folder wins.
    EXPECT_EQ(c[1].path, t / "Series Vol 02.cbz");
    EXPECT_EQ(c[2].path, t / "volumes cbz/Series Vol 03.cbz");
    // With false the organized folder is not joined, so volume 3 is gone.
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
    // Created in reverse, so the expected order must come from sorting.
    chapter_dir(t / "chapters/Ch 2");
    chapter_dir(t / "chapters/Ch 1");
    EXPECT_EQ(labels(list_chapters_impl(t.path(), true)), (Labels{"Ch 1", "Ch 2"}));
    EXPECT_EQ(labels(list_chapters_impl(t.path(), false)), (Labels{"Ch 1", "Ch 2"}));
    TempDir e;
    // An empty chapters folder yields no chapters, and it is not listed as a chapter itself
    // either.
    fs::create_directories(e / "chapters");
    EXPECT_TRUE(list_chapters_impl(e.path(), true).empty());
}

TEST(ChapterListing, OrganizedFolderFallbackWithoutLooseChapters) {
    TempDir t;
    write_file(t / "volumes/S v2.cbz", "x");
    // A cbr file counts as a volume just like a cbz, and the number orders them across both types.
    write_file(t / "volumes/S v1.cbr", "x");
    chapter_dir(t / "chapters/Ch 1");  // the organized output wins over "chapters"
    EXPECT_EQ(labels(list_chapters_impl(t.path(), false)), (Labels{"S v1.cbr", "S v2.cbz"}));
}

TEST(ChapterListing, ArchivesAndSubfolders) {
    TempDir t;
    write_file(t / "Ch 3.cbz", "x");
    chapter_dir(t / "Ch 1");
    chapter_dir(t / "Ch 2");
    // The two forms are not mixed here: false gives the folders, true the archive.
    EXPECT_EQ(labels(list_chapters_impl(t.path(), false)), (Labels{"Ch 1", "Ch 2"}));
    EXPECT_EQ(labels(list_chapters_impl(t.path(), true)), (Labels{"Ch 3.cbz"}));
    EXPECT_EQ(labels(chapter_subdirs(t.path())), (Labels{"Ch 1", "Ch 2"}));
}

TEST(ChapterListing, MissingFolder) {
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(list_chapters_impl("/nonexistent/kavrel", true).empty());
    EXPECT_TRUE(list_chapters_impl("/nonexistent/kavrel", false).empty());
}

TEST(ChapterListing, MergeKeepsPackedOrderAndNewerChapters) {
    auto ch = [](std::optional<double> n, const char* label) { return Chapter{n, label, {}, {}, false, false, ChapterKind::Folder}; };
    // The packed chapters keep the order they were given, 2 before 1. Of the loose ones, 1 and 2
    // go because the packed side already reaches 2, while 3, 2.5 and the one without a number
    // stay. Nothing is sorted, so 2.5 ends up last.
    auto merged = merge_packed_with_new_chapters({ch(2, "p2"), ch(1, "p1"), ch(std::nullopt, "px")},
                                                 {ch(1, "f1"), ch(2, "f2"), ch(3, "f3"), ch(std::nullopt, "fx"), ch(2.5, "f2.5")});
    EXPECT_EQ(labels(merged), (Labels{"p2", "p1", "px", "f3", "fx", "f2.5"}));
}
