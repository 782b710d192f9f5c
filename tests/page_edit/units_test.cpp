// Edit units, page info and the change signature over a small generated series.
#include <gtest/gtest.h>

#include <thread>

#include "lib/edit_epoch.h"
#include "page_edit/edit_fixture.h"
#include "page_edit/sources.h"
#include "page_edit/unit.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using namespace page_edit;

// Generates a six-chapter series and checks how its files become edit units, what page info
// reports for chosen units, and when a unit's signature changes. Chapter 3 is a RAR and the others
// are CBZ files; chapter 2 has three pages and the others two. The tests select chapters by
// zero-based index, so index 1 means Chapter 2. Signature tests collect a unit once and sign the
// same page list again after touching the disk, so a difference comes from the files and not from
// a new listing of the unit.
struct Series {
    test::TempDir dir;
    // This has to stay below dir, since members are initialised in declaration order and the path
    // is built from dir.
    fs::path root = dir / "Series";
    Series() {
        for (int c = 1; c <= 6; ++c) {
            auto name = fmt::format("Chapter {}", c);
            if (c == 3) test::make_rar(root / (name + ".cbr"), test::jpeg_pages(2));
            else test::cbz_chapter(root / (name + ".cbz"), c == 2 ? 3 : 2);
        }
    }
};

TEST(PageEditUnits, OneUnitPerFileWithConversionFlag) {
    Series s;
    auto units = units_impl(s.root);
    ASSERT_TRUE(units) << units.error();
    ASSERT_EQ(units->size(), 6u);
    EXPECT_EQ((*units)[0].label, "Chapter 1.cbz");
    EXPECT_EQ((*units)[0].indices, std::vector<std::uint64_t>{0});
    EXPECT_TRUE((*units)[0].thumb.ends_with("&c=0&pg=0&t=2")) << (*units)[0].thumb;
    EXPECT_FALSE((*units)[1].convert);
    // Index 2 is Chapter 3, the RAR, which has to be converted before it can be written back.
    EXPECT_TRUE((*units)[2].convert);
    EXPECT_EQ(units_impl(s.root / "nope").error(), "Not a folder: " + (s.root / "nope").string());
}

TEST(PageEditUnits, MultiChapterArchiveIsOneUnit) {
    test::TempDir dir;
    auto root = dir / "S";
    std::vector<test::ZipItem> items;
    // The prefix puts each chapter's pages in a folder of its own inside the one archive, so the
    // library finds three chapters but a single file.
    for (int c = 1; c <= 3; ++c)
        for (const auto& p : test::jpeg_pages(2, fmt::format("Chapter {}", c))) items.push_back({p.name, p.bytes});
    test::write_zip(root / "Volume 1.cbz", items);
    auto units = units_impl(root);
    ASSERT_TRUE(units) << units.error();
    ASSERT_EQ(units->size(), 1u);
    // A unit of several chapters is labelled without the extension, unlike the single-chapter
    // "Chapter 1.cbz".
    EXPECT_EQ((*units)[0].label, "Volume 1");
    EXPECT_EQ((*units)[0].indices, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(PageEditInfo, IndicesAreFilteredSortedAndDeduplicated) {
    Series s;
    // 99 is out of range and dropped, the repeated 1 counts once, and the rest is sorted to 1 and
    // 5. That gives Chapter 2 and Chapter 6 with 3 + 2 = 5 pages.
    auto info = info_impl(s.root, {5, 1, 1, 99});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->chapters, (std::vector<std::string>{"Chapter 2.cbz", "Chapter 6.cbz"}));
    EXPECT_EQ(info->chapterFiles, (std::vector<std::string>{"Chapter 2", "Chapter 6"}));
    ASSERT_EQ(info->pages.size(), 5u);
    struct Want {
        // chapter counts within the selection, chapter_index within the series, and page_index
        // starts again in each chapter. The fourth page, id 3, is therefore chapter 1, series
        // index 5, page 0.
        std::uint64_t chapter, chapter_index, page_index;
        std::uint32_t width;
        const char* name;
    } want[] = {{0, 1, 0, 10, "p000.jpg"}, {0, 1, 1, 11, "p001.jpg"}, {0, 1, 2, 12, "p002.jpg"},
                {1, 5, 0, 10, "p000.jpg"}, {1, 5, 1, 11, "p001.jpg"}};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& p = info->pages[i];
        EXPECT_EQ(p.id, i);
        EXPECT_EQ(p.chapter, want[i].chapter) << i;
        EXPECT_EQ(p.chapterIndex, want[i].chapter_index) << i;
        EXPECT_EQ(p.pageIndex, want[i].page_index) << i;
        EXPECT_EQ(p.width, want[i].width) << i;
        EXPECT_EQ(p.height, 12u) << i;
        EXPECT_EQ(p.name, want[i].name) << i;
        // With the signature in the address, a changed file gets a new address and an old cached
        // picture is not shown for it.
        EXPECT_TRUE(p.src.ends_with("&v=" + info->sig)) << p.src;
        EXPECT_TRUE(p.thumb.ends_with("&tp=1&v=" + info->sig)) << p.thumb;
    }
    EXPECT_EQ(info->sig.size(), 16u);
    EXPECT_TRUE(info->editable);
    EXPECT_EQ(info->note, "");
    EXPECT_EQ(info_impl(s.root, {99}).error(), "Nothing to edit here");
    EXPECT_EQ(info_impl(s.root, {}).error(), "Nothing to edit here");
}

TEST(PageEditInfo, RarPagesAreNotReadAndCarryTheNote) {
    Series s;
    auto info = info_impl(s.root, {2});
    ASSERT_TRUE(info) << info.error();
    ASSERT_EQ(info->pages.size(), 2u);
    // Zero by zero stands for a size that was not measured.
    for (const auto& p : info->pages) EXPECT_EQ(std::pair(p.width, p.height), std::pair(0u, 0u));
    EXPECT_EQ(info->note, CONVERT_NOTE);
}

TEST(PageEditInfo, EpochAppearsInAddressesOnlyAfterAnEdit) {
    Series s;
    // The epoch is shared by the whole process. It is put back before the assertion below, which
    // could leave the test early and pass a false value on to later tests.
    auto saved = EDIT_EPOCH.load();
    EDIT_EPOCH.store(0);
    auto before = info_impl(s.root, {0});
    EDIT_EPOCH.store(1234);
    auto after = info_impl(s.root, {0});
    EDIT_EPOCH.store(saved);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->pages[0].src.find("&e="), std::string::npos);
    // The closing ampersand makes sure the number ends there, so 12345 would not match.
    EXPECT_NE(after->pages[0].src.find("&e=1234&"), std::string::npos) << after->pages[0].src;
}

TEST(UnitSig, ChangesWhenAnyImageOfTheFolderChanges) {
    Series s;
    for (int c = 1; c <= 2; ++c) test::folder_chapter(s.dir / fmt::format("Folders/Chapter {}", c), 2);
    auto unit = collect_unit(s.dir / "Folders", {0});
    ASSERT_TRUE(unit);
    auto sig = unit_sig(unit->pages);
    EXPECT_EQ(unit_sig(unit->pages), sig);
    // An image the unit does not show (not an image name) does not count; a new image does.
    test::write_file(s.dir / "Folders/Chapter 1/notes.txt", "x");
    EXPECT_EQ(unit_sig(unit->pages), sig);
    // Just the modification time changes here, not the bytes, so the signature has to take the
    // time into account.
    test::set_mtime(s.dir / "Folders/Chapter 1/p001.jpg", 1000);
    auto touched = unit_sig(unit->pages);
    EXPECT_NE(touched, sig);
    test::write_file(s.dir / "Folders/Chapter 1/zz.png", "x");
    // The new file is not in unit->pages, yet it counts, so signing looks at the folder's present
    // contents. The comparison is with touched, to measure this change alone.
    EXPECT_NE(unit_sig(unit->pages), touched);

    // A missing archive signs as missing until it comes back.
    auto cbz = collect_unit(s.root, {1});
    ASSERT_TRUE(cbz);
    auto cbz_sig = unit_sig(cbz->pages);
    fs::rename(s.root / "Chapter 2.cbz", s.dir / "away.cbz");
    auto gone = unit_sig(cbz->pages);
    EXPECT_NE(gone, cbz_sig);
    // The signature stays the same while the archive is away, so a missing file does not look like
    // a fresh change at each check.
    EXPECT_EQ(unit_sig(cbz->pages), gone);
    EXPECT_EQ(stat_line(s.dir / "missing"), (s.dir / "missing").string() + "|-");
}

TEST(ZipPositions, FirstPositionOfANameWins) {
    Series s;
    std::vector<library::Chapter> chapters(2);
    chapters[0].path = s.root / "Chapter 2.cbz";
    chapters[0].kind = library::ChapterKind::Archive;
    // Both chapters point at the same archive, so each of its three names turns up twice. The map
    // keeps 3 entries, with the pair from chapter 0.
    chapters[1] = chapters[0];
    auto map = zip_positions(chapters, s.root / "Chapter 2.cbz");
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map["p002.jpg"], (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
}

}  // namespace
}  // namespace kavrel
