/*
 * Builds small libraries of folders, archives and images in a temporary directory, lists them, and
 * checks the labels, numbers, order and split of the chapters that come back. Most tests go
 * through list_chapters_flat_with, which picks one kind of chapter for a folder and may divide an
 * archive into several chapters. Others ask archive_inner_layout directly how the entry names of
 * one archive are grouped. Two kinds of state outlive a single call: layouts stored for archives
 * already read, and the shallow-scan flags of the calling thread.
 */
#include "library/chapters_of_folder.h"

#include <gtest/gtest.h>

#include <thread>

#include "archive/zip_fixture.h"
#include "library/archive_layout.h"
#include "library/chapter_fixture.h"
#include "library/shallow_scan.h"

using namespace kavrel::library;
using namespace kavrel::test;
namespace fs = std::filesystem;
using Labels = std::vector<std::string>;

namespace {
// Chapter 1, page 1 gives "001_0001_b.jpg". The digits up to the first underscore are what the
// listing groups by, so pages of one chapter must share them.
std::string fmt_page(int ch, int p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03d_%04d_%c.jpg", ch, p, 'a' + (p % 26));
    return buf;
}
}  // namespace

// Order is by number, not by text, or "Ch 10" would come before "Ch 2". A name without a number
// gets -1 yet sorts last, so -1 must not be compared as an ordinary number.
TEST(ChaptersOfFolder, SubfoldersByNumber) {
    TempDir t;
    for (const char* d : {"Ch 10", "Ch 2", "Ch 1", "Extra"}) chapter_dir(t / d);
    auto c = list_chapters_flat_with(t.path());
    EXPECT_EQ(labels(c), (Labels{"Ch 1", "Ch 2", "Ch 10", "Extra"}));
    EXPECT_EQ(nums(c), (std::vector<double>{1, 2, 10, -1}));
    EXPECT_EQ(c[0].kind, ChapterKind::Folder);
    EXPECT_EQ(c[0].path, t / "Ch 1");
    EXPECT_FALSE(c[0].inner);
}

TEST(ChaptersOfFolder, WhichKindWins) {
    {
        TempDir t;  // archives over folders
        chapter_dir(t / "Ch 1");
        write_zip_names(t / "Ch 2.cbz", {"1.jpg"});
        write_file(t / "cover.jpg", "x");
        auto c = list_chapters_flat_with(t.path());
        EXPECT_EQ(labels(c), (Labels{"Ch 2.cbz"}));
        EXPECT_EQ(c[0].kind, ChapterKind::Archive);
        EXPECT_EQ(c[0].num, 2);
    }
    {
        TempDir t;  // folders over loose images
        chapter_dir(t / "Ch 1");
        write_file(t / "cover.jpg", "x");
        EXPECT_EQ(labels(list_chapters_flat_with(t.path())), (Labels{"Ch 1"}));
    }
    {
        TempDir t;  // loose images alone
        // The upper-case extension still counts as an image, while the text file beside it does
        // not.
        write_file(t / "b.PNG", "x");
        write_file(t / "notes.txt", "x");
        auto c = list_chapters_flat_with(t.path());
        ASSERT_EQ(c.size(), 1u);
        // Loose images become one chapter numbered 1, whose path is the folder itself rather than
        // an image in it.
        EXPECT_EQ(c[0], (Chapter{1.0, "Chapter 1", t.path(), std::nullopt, false, false, ChapterKind::Loose}));
    }
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(list_chapters_flat_with("/nonexistent/kavrel").empty());
}

TEST(ChaptersOfFolder, WhatIsNoChapter) {
    TempDir t;
    fs::create_directories(t / "Empty");
    chapter_dir(t / "volumes cbz");
    chapter_dir(t / "Chapters");
    chapter_dir(t / ".hidden");
    // A hidden file is enough to keep this folder in the list, unlike the folder with no entries
    // at all.
    write_file(t / "Only hidden/.keep", "");
    write_file(t / ".secret.jpg", "x");  // hidden images do not make loose chapters
    write_file(t / "desktop.ini", "x");
    EXPECT_EQ(labels(list_chapters_flat_with(t.path())), (Labels{"Only hidden"}));
}

TEST(ChaptersOfFolder, ArchiveOrder) {
    TempDir t;
    // The contents are no zip, so order and numbers here can come from the file names alone.
    for (const char* n : {"b 5.cbz", "a 5.cbz", "extra.rar", "c 1.7z", "d v2 10.cbr"}) write_file(t / n, "not a zip");
    auto c = list_chapters_flat_with(t.path());
    // The whole file name counts ("c 1.7z" is 1.7); a marker number beats the first number;
    // an archive without digits comes last.
    EXPECT_EQ(labels(c), (Labels{"c 1.7z", "d v2 10.cbr", "a 5.cbz", "b 5.cbz", "extra.rar"}));
    EXPECT_EQ(nums(c), (std::vector<double>{1.7, 2, 5, 5, -1}));
}

// The archive with a number comes first, and inside it "Ch 9" precedes "Ch 10". Once archives are
// split, chapters are numbered 1 to 4 across the whole list, and the archive's own number survives
// only in the "Vol 7" prefix. "x.cbz" has no number and so no prefix.
TEST(ChaptersOfFolder, FolderLayoutZip) {
    TempDir t;
    write_zip_names(t / "x.cbz", {"cover.jpg", "B/1.jpg", "A/1.jpg", "A/2.jpg", "notes.txt"});
    // The nested image adds no third chapter: an entry belongs to its topmost folder.
    write_zip_names(t / "y 7.cbz", {"Ch 10/1.jpg", "Ch 9/1.jpg", "Ch 9/sub/2.jpg"});
    auto c = list_chapters_flat_with(t.path());
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(labels(c), (Labels{"Vol 7 · Ch 9", "Vol 7 · Ch 10", "A", "B"}));
    EXPECT_EQ(nums(c), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(c[0].inner, "Ch 9");
    EXPECT_FALSE(c[0].root_images);  // y has no top-level image
    EXPECT_EQ(c[2].inner, "A");
    // Only the first chapter split from the archive carries the flag, so cover.jpg is tied to one
    // chapter and not repeated for "B".
    EXPECT_TRUE(c[2].root_images);
    EXPECT_FALSE(c[3].root_images);
    EXPECT_FALSE(c[2].numbered);
    EXPECT_EQ(c[2].path, t / "x.cbz");
    EXPECT_EQ(c[2].kind, ChapterKind::Archive);
}

TEST(ChaptersOfFolder, NumberedLayoutZip) {
    TempDir t;
    write_zip_names(t / "Series Vol 01.cbz", {"p1.jpg", "p2.jpg"});
    std::vector<std::string> pages;
    for (int ch = 1; ch <= 3; ++ch)
        for (int p = 1; p <= 40; ++p) pages.push_back(fmt_page(ch, p));
    write_zip_names(t / "Series Vol 02.cbz", pages);
    auto c = list_chapters_flat_with(t.path());
    ASSERT_EQ(c.size(), 4u);
    // The label shows the running number, not the prefix: volume 1 takes number 1, so the pages
    // under "001_" become "Ch. 2".
    EXPECT_EQ(labels(c), (Labels{"Series Vol 01.cbz", "Vol 2 · Ch. 2", "Vol 2 · Ch. 3", "Vol 2 · Ch. 4"}));
    EXPECT_EQ(nums(c), (std::vector<double>{1, 2, 3, 4}));
    // The prefix is kept as it is spelled in the archive, because the label's number can no longer
    // find the pages.
    EXPECT_EQ(c[1].inner, "001_");
    EXPECT_EQ(c[3].inner, "003_");
    EXPECT_TRUE(c[1].numbered);
    EXPECT_FALSE(c[1].root_images);
    EXPECT_FALSE(c[0].inner);
}

// A split needs at least two groups that hold images. One folder alone does not split, but numeric
// prefixes beside it still can. In a split layout root_images tells that some image lies outside
// the groups, such as "A/1.jpg" next to "01_" and "02_"; for a single layout it stays false even
// with a cover.
TEST(ChaptersOfFolder, SplitOrNot) {
    struct Case {
        std::vector<std::string> entries;
        LayoutKind layout;
        bool root_images;
        std::vector<std::string> names;
    } cases[] = {
        {{"A/1.jpg", "cover.jpg", "back.jpg"}, LayoutKind::Single, false, {}},
        {{"A/1.jpg", "A/2.jpg"}, LayoutKind::Single, false, {}},
        {{"A/1.jpg", "01_a.jpg", "02_b.jpg"}, LayoutKind::Numbered, true, {"01_", "02_"}},
        {{"!0000_cover.png", "001_1.jpg", "002_1.jpg"}, LayoutKind::Numbered, true, {"001_", "002_"}},
        {{"002_1.jpg", "001_1.jpg", "001_2.jpg"}, LayoutKind::Numbered, false, {"001_", "002_"}},
        {{"!0000_cover.png", "001_1.jpg"}, LayoutKind::Single, false, {}},
        {{"_1.jpg", "1a_2.jpg", "003_x.txt", "004_/x.txt"}, LayoutKind::Single, false, {}},
        {{"Vol 1/Ch 3/p1.jpg", "Vol 2/p.png", "x/readme.txt"}, LayoutKind::Folders, false, {"Vol 1", "Vol 2"}},
        {{"b/1.jpg", "a/1.jpg", "10/1.jpg", "9/1.jpg", "x.jpg"}, LayoutKind::Folders, true, {"9", "10", "a", "b"}},
    };
    TempDir t;
    int n = 0;
    for (auto& c : cases) {
        auto p = t / ("case" + std::to_string(n++) + ".zip");
        write_zip_names(p, c.entries);
        auto layout = archive_inner_layout(p);
        EXPECT_EQ(layout->layout, c.layout) << p;
        EXPECT_EQ(layout->root_images, c.root_images) << p;
        EXPECT_EQ(layout->names, c.names) << p;
    }
    write_zip_names(t / "zip.cbr", {"A/1.jpg", "B/1.jpg"});  // only cbz and zip are opened
    EXPECT_EQ(archive_inner_layout(t / "zip.cbr")->layout, LayoutKind::Single);
    // An archive that cannot be read counts as a single chapter and is not reported as an error.
    write_file(t / "broken.cbz", "PK not really");
    EXPECT_EQ(archive_inner_layout(t / "broken.cbz")->layout, LayoutKind::Single);
}

// Zip encryption covers the contents and leaves the entry names readable, so the layout needs no
// password.
TEST(ChaptersOfFolder, EncryptedEntriesStillSplitByName) {
    TempDir t;
    write_file(t / "src/A/1.jpg", "a");
    write_file(t / "src/B/1.jpg", "b");
    // Running zip inside src makes the entries start with "A/" and "B/"; from the parent they
    // would share the one top folder "src".
    ASSERT_EQ(run("cd '" + (t / "src").string() + "' && zip -q -r -P pw ../e.cbz A B"), 0);
    EXPECT_EQ(archive_inner_layout(t / "e.cbz")->names, (std::vector<std::string>{"A", "B"}));
}

// Archives from the second folder are merged by number with those of the first, and "S v01.cbz",
// present in both, appears once. "S 05.cbz" has a number but no "v" before it and is left out,
// though "loose 9.cbz" in the main folder is accepted without one.
TEST(ChaptersOfFolder, OrganizedVolumesMerged) {
    TempDir t;
    for (const char* n : {"S v01.cbz", "S v03.cbz", "loose 9.cbz"}) write_file(t / n, "x");
    for (const char* n : {"S v01.cbz", "S v02.cbr", "S v04.zip", "S 05.cbz", ".S v06.cbz", "S v07.epub"})
        write_file(t / "volumes cbz" / n, "x");
    fs::create_directories(t / "volumes cbz/S v08.cbz");  // a folder is no volume
    auto c = list_chapters_flat_with(t.path(), t / "volumes cbz");
    EXPECT_EQ(labels(c), (Labels{"S v01.cbz", "S v02.cbr", "S v03.cbz", "S v04.zip", "loose 9.cbz"}));
    EXPECT_EQ(c[1].path, t / "volumes cbz/S v02.cbr");
    EXPECT_EQ(nums(c), (std::vector<double>{1, 2, 3, 4, 9}));
}

TEST(ChaptersOfFolder, OrganizedDuplicatesAmongThemselvesBothStay) {
    TempDir t;
    write_file(t / "A v01.cbz", "x");
    write_file(t / "volumes/B v2.cbz", "x");
    write_file(t / "volumes/C v2.cbr", "x");
    EXPECT_EQ(labels(list_chapters_flat_with(t.path(), t / "volumes")), (Labels{"A v01.cbz", "B v2.cbz", "C v2.cbr"}));
}

TEST(ChaptersOfFolder, ShallowModeOpensNoArchive) {
    TempDir t;
    for (int i = 1; i <= 5; ++i) write_zip_names(t / ("v" + std::to_string(i) + ".cbz"), {"A/1.jpg", "B/1.jpg"});
    write_file(t / "r/a 1.cbr", "x");
    write_file(t / "r/b 2.rar", "x");
    std::vector<Chapter> zips, rars;
    // Both start as the opposite of what is expected, so a flag that was never copied fails the
    // test.
    bool saw_zip = false, saw_rar = true;
    // The flags are per thread, so the scan runs in its own thread and the result is copied out
    // before that thread ends. Joining first makes the later reads free of races.
    std::thread([&] {
        SHALLOW_SCAN = true;
        zips = list_chapters_flat_with(t.path());
        saw_zip = SHALLOW_SAW_EXPANDABLE;
    }).join();
    std::thread([&] {
        SHALLOW_SCAN = true;
        rars = list_chapters_flat_with(t / "r");
        saw_rar = SHALLOW_SAW_EXPANDABLE;
    }).join();
    EXPECT_EQ(labels(zips), (Labels{"v1.cbz", "v2.cbz", "v3.cbz", "v4.cbz", "v5.cbz"}));
    EXPECT_TRUE(saw_zip);
    EXPECT_EQ(rars.size(), 2u);
    EXPECT_FALSE(saw_rar);
    EXPECT_FALSE(SHALLOW_SAW_EXPANDABLE);  // the flags belong to the thread
    // This thread never turned shallow mode on, so the five archives split into two chapters
    // apiece, and the shallow pass has left no unsplit layout behind.
    EXPECT_EQ(list_chapters_flat_with(t.path()).size(), 10u);
}

TEST(ChaptersOfFolder, LayoutCacheFollowsSizeAndSecond) {
    TempDir t;
    auto p = t / "s.cbz";
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // These names are as long as the "01_p.jpg" pair written later, which keeps the two archives
    // equal in size.
    write_zip_names(p, {"A/xp.jpg", "B/xp.jpg"});
    auto size = fs::file_size(p);
    fs::last_write_time(p, when);
    EXPECT_EQ(labels(list_chapters_flat_with(t.path())), (Labels{"A", "B"}));

    // Same size, same second: the stored layout stands.
    write_zip_names(p, {"01_p.jpg", "02_p.jpg"});
    ASSERT_EQ(fs::file_size(p), size);
    fs::last_write_time(p, when);
    EXPECT_EQ(labels(list_chapters_flat_with(t.path())), (Labels{"A", "B"}));

    // Thousands of other archives listed since do not push it out: a rescan of a large library
    // finds every layout it stored.
    write_zip_names(t / "src/other.cbz", {"A/1.jpg"});
    // Archives win over folders, so "src" and "many" do not show up when the top folder is listed
    // again.
    fs::create_directories(t / "many");
    for (int i = 0; i < 5000; ++i)
        fs::create_hard_link(t / "src/other.cbz", t / "many" / (std::to_string(i) + ".cbz"));
    EXPECT_EQ(list_chapters_flat_with(t / "many").size(), 5000u);
    EXPECT_EQ(labels(list_chapters_flat_with(t.path())), (Labels{"A", "B"}));

    // One second is enough to make the stored layout stale; the archive is read again and its
    // numeric prefixes appear.
    fs::last_write_time(p, when + std::chrono::seconds(1));
    EXPECT_EQ(labels(list_chapters_flat_with(t.path())), (Labels{"Ch. 1", "Ch. 2"}));
}

TEST(ChaptersOfFolder, VolumePrefixNumbers) {
    TempDir t;
    write_zip_names(t / "Book 2.5.cbz", {"A/1.jpg", "B/1.jpg"});
    // The volume is 3, not the later 2.5, and it is printed without decimals.
    write_zip_names(t / "Tome 3 - 2.5.cbz", {"A/1.jpg", "B/1.jpg"});
    auto c = list_chapters_flat_with(t.path());
    EXPECT_EQ(labels(c), (Labels{"Vol 2.5 · A", "Vol 2.5 · B", "Vol 3 · A", "Vol 3 · B"}));
}
