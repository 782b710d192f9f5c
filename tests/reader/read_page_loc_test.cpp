/*
 * Reads page bytes back through the locations that chapter_page_locs returns, either directly with
 * read_page_loc or by page number with chapter_page. For RAR and 7z chapters the tests also watch
 * the cache folder: the first three pages must leave it unchanged, and a later one may add a
 * single extraction. Snapshots taken before and after make that visible. Damaged data, repeated
 * names and a process without a cache cover the other paths, and the last test checks the
 * signature that identifies a page's source.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <thread>

#include "archive/zip_fixture.h"
#include "reader/page_fixtures.h"
#include "reader/page_loc.h"
#include "reader/test_cache.h"

namespace kavrel::reader {
namespace {

namespace fs = std::filesystem;
using library::Chapter;
using library::ChapterKind;
using test::TempDir;
using test::write_file;

Chapter chapter_of(const fs::path& p, ChapterKind kind = ChapterKind::Archive) {
    return Chapter{1.0, "c", p, std::nullopt, false, false, kind};
}

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A root that does not exist gives an empty list, because the error code keeps the iterator from
// throwing. The names are sorted since directory order is unspecified and two snapshots are
// compared for equality.
std::vector<std::string> dirs_in(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ReadPageLoc, FilesAndZipEntries) {
    TempDir dir;
    write_file(dir / "ch/01.jpg", "first");
    write_file(dir / "ch/02.png", "second");
    // The byte 0xFF never occurs in valid UTF-8.
    std::string bad_name = "03-\xff.jpg";
    write_file(dir / "ch" / bad_name, "third");
    Chapter folder = chapter_of(dir / "ch", ChapterKind::Folder);
    auto locs = chapter_page_locs(folder);
    ASSERT_EQ(locs.size(), 2u);  // a name that is not UTF-8 is no page name
    auto p = read_page_loc(folder, locs[1]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "02.png");
    EXPECT_EQ(text(p->bytes), "second");
    // Asked for directly, the file can still be read; only its name is replaced, by "page".
    EXPECT_EQ(read_page_loc(folder, PageLoc{loc::File{dir / "ch" / bad_name}})->name, "page");
    EXPECT_FALSE(read_page_loc(folder, PageLoc{loc::File{dir / "ch/gone.jpg"}}));

    std::string big(300000, 'b');
    test::write_zip(dir / "a.cbz", {{"x/2.jpg", "two"}, {"x/1.jpg", big, true}, {"x/3.jpg", "three"}});
    std::string bytes = test::read_file(dir / "a.cbz");
    // This works only while the entry is stored uncompressed, since the plain text has to be found
    // in the archive's bytes. The stored checksum stays as it was.
    bytes[bytes.find("three")] = 'T';  // its CRC no longer matches
    write_file(dir / "a.cbz", bytes);
    Chapter zip = chapter_of(dir / "a.cbz");
    auto zlocs = chapter_page_locs(zip);
    ASSERT_EQ(zlocs.size(), 3u);
    p = read_page_loc(zip, zlocs[0]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "1.jpg");
    EXPECT_EQ(text(p->bytes), big);
    EXPECT_EQ(text(read_page_loc(zip, zlocs[1])->bytes), "two");
    EXPECT_FALSE(read_page_loc(zip, zlocs[2]));
    // The archive has three entries, so index 9 is past the end and must give nothing.
    EXPECT_FALSE(read_page_loc(zip, PageLoc{loc::ZipEntry{"x/9.jpg", 9}}));
}

TEST(ChapterPage, ClampsToTheLastPage) {
    TempDir dir;
    test::write_zip(dir / "a.cbz", {{"b.jpg", "B"}, {"a.jpg", "A"}, {"c.jpg", "C"}});
    Chapter zip = chapter_of(dir / "a.cbz");
    struct Case {
        std::size_t index;
        const char* want;
    };
    // Three pages end at index 2, so 3 and 1000 both give C. Index 0 gives A, although B was
    // stored first, because pages count in name order.
    for (auto c : {Case{0, "A"}, Case{2, "C"}, Case{3, "C"}, Case{1000, "C"}}) {
        auto page = chapter_page(zip, c.index);
        ASSERT_TRUE(page) << c.index;
        EXPECT_EQ(text(page->bytes), c.want) << c.index;
        EXPECT_EQ(page->page_count, 3u);
    }
    fs::create_directories(dir / "empty");
    // With no pages there is no last page to clamp to, so even index 0 gives nothing.
    EXPECT_FALSE(chapter_page(chapter_of(dir / "empty", ChapterKind::Folder), 0));
}

TEST(ReadPageLoc, FrontToBackArchivesExtractOnTheFourthPage) {
    fs::path root = test::shared_cache_root();
    TempDir dir;
    auto pages = test::jpeg_pages(12);
    for (const char* name : {"ch.cbr", "ch.7z"}) {
        fs::path a = dir / name;
        if (fs::path(name).extension() == ".7z") test::make_7z(a, pages);
        else test::make_rar(a, pages);
        Chapter c = chapter_of(a);
        // Taken anew for each archive, because the cache folder is shared and already holds the
        // first archive's extraction in the second round.
        auto before = dirs_in(root);
        for (std::size_t i = 0; i < 3; ++i) {
            auto p = chapter_page(c, i);
            ASSERT_TRUE(p) << name << " " << i;
            EXPECT_EQ(text(p->bytes), pages[i].bytes);
            EXPECT_EQ(p->name, pages[i].name);
        }
        EXPECT_EQ(dirs_in(root), before) << name;  // streamed: nothing extracted yet

        // Pages 3 onwards asked for all at once: one extraction, every request served.
        std::vector<std::optional<ChapterPage>> got(9);
        // Nine requests cover pages 3 to 11 of the 12. Each thread writes only its own slot of
        // got, so no lock is needed, and all are joined before the results are read. If the
        // requests block each other, the time-out ends the program.
        test::within_timeout([&] {
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < got.size(); ++i)
                threads.emplace_back([&, i] { got[i] = chapter_page(c, 3 + i); });
            for (auto& t : threads) t.join();
        });
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(got[i]) << name << " " << 3 + i;
            EXPECT_EQ(text(got[i]->bytes), pages[3 + i].bytes) << name << " " << 3 + i;
        }
        auto after = dirs_in(root);
        // Nine requests at once may add only one folder; a second one would mean that two threads
        // had extracted the same archive.
        EXPECT_EQ(after.size(), before.size() + 1) << name;
        // A name ending in .tmp would be an extraction left unfinished.
        for (const auto& d : after) EXPECT_FALSE(d.ends_with(".tmp")) << d;
    }
}

TEST(ReadPageLoc, DamagedArchiveStreamsLaterPagesAndKeepsNothing) {
    fs::path root = test::shared_cache_root();
    TempDir dir;
    auto pages = test::jpeg_pages(6);
    fs::path a = dir / "damaged.cbr";
    test::make_rar(a, pages);
    std::string bytes = test::read_file(a);
    // The search finds the page's bytes because the RAR writer stores them uncompressed. Flipping
    // bits with a non-zero mask is certain to change the byte, whatever its value was.
    bytes[bytes.rfind(pages[5].bytes) + 100] ^= 0x55;  // the last page's data no longer matches its CRC
    write_file(a, bytes);
    Chapter c = chapter_of(a);
    auto before = dirs_in(root);
    auto locs = chapter_page_locs(c);
    ASSERT_EQ(locs.size(), 6u);
    // Pages 3 and 4 are past the point where extraction normally starts. They must still arrive
    // intact, although the archive as a whole cannot be extracted without error.
    for (std::size_t i = 0; i < 5; ++i) {
        auto p = read_page_loc(c, locs[i]);
        ASSERT_TRUE(p) << i;
        EXPECT_EQ(text(p->bytes), pages[i].bytes) << i;
    }
    EXPECT_FALSE(read_page_loc(c, locs[5]));
    // The failed extraction must not leave a folder behind, not even a partial one.
    EXPECT_EQ(dirs_in(root), before);
}

TEST(ReadPageLoc, RepeatedNameShowsTheFirstEntryTwice) {
    test::shared_cache_root();
    TempDir dir;
    fs::path a = dir / "twice.cbr";
    // Three other pages come first, so the repeated name falls on pages 3 and 4, beyond those that
    // are streamed. A location in such an archive holds just the name, which cannot tell the two
    // entries apart.
    test::make_rar(a, {{"a.jpg", "a"}, {"b.jpg", "b"}, {"c.jpg", "c"}, {"same.jpg", "first"}, {"same.jpg", "second"}});
    Chapter c = chapter_of(a);
    EXPECT_EQ(text(chapter_page(c, 3)->bytes), "first");
    EXPECT_EQ(text(chapter_page(c, 4)->bytes), "first");
}

TEST(ReadPageLoc, WithoutCacheEveryPageIsStreamed) {
    // In a process of its own, where the cache was never set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The result becomes the exit code: 0 for success, 10 + i if page i is wrong, so 13 means page
    // 3, and 2 if a cache root was set after all. The lambda returns before std::exit is called,
    // so its temporary folder is removed first.
    auto child = [] {
        TempDir dir;
        auto pages = test::jpeg_pages(6);
        test::make_rar(dir / "ch.cbr", pages);
        Chapter c = chapter_of(dir / "ch.cbr");
        for (std::size_t i = 0; i < pages.size(); ++i) {
            auto p = chapter_page(c, i);
            if (!p || text(p->bytes) != pages[i].bytes) return 10 + int(i);
        }
        return archive_cache::root() ? 2 : 0;
    };
    EXPECT_EXIT(std::exit(child()),
        ::testing::ExitedWithCode(0), "");
}

TEST(ReadPageLoc, RealSolidRar) {
    fs::path fixture = KAVREL_SOURCE_DIR "/../shared/fixtures/rar/solid-png-jpg.rar";
    // The fixture lies outside the source folder, so the test is skipped rather than failed where
    // it is absent.
    if (!fs::exists(fixture)) GTEST_SKIP() << "fixture missing: " << fixture;
    Chapter c = chapter_of(fixture);
    auto locs = chapter_page_locs(c);
    ASSERT_EQ(locs.size(), 2u);
    EXPECT_EQ(std::get<loc::Archive>(locs[0]).name, "testfile.jpg");
    EXPECT_EQ(read_page_loc(c, locs[0])->bytes.size(), 220u);
    EXPECT_EQ(read_page_loc(c, locs[1])->bytes.size(), 87u);
    EXPECT_EQ(page_dims(c, locs[1]).has_value(), true);
}

TEST(LocSignature, ArchiveEntriesUseTheArchive) {
    TempDir dir;
    write_file(dir / "p.jpg", "12345");
    write_file(dir / "a.cbz", "1234567890");
    timespec times[2] = {{1'700'000'000, 123456789}, {1'700'000'000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.cbz").c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "p.jpg").c_str(), times, 0), 0);
    // The cast has to come before the multiplication, as the product of the two plain int values
    // would overflow. The result is 1700000000123456789, so the signature keeps the full
    // nanoseconds.
    const unsigned __int128 ns = (unsigned __int128)1'700'000'000 * 1'000'000'000 + 123456789;

    auto s = loc_signature(dir / "a.cbz", loc::ZipEntry{"x/1.jpg", 4});
    ASSERT_TRUE(s);
    // The size 10 is that of the whole archive, not of the entry. The file holds only ten digits
    // and is no real ZIP, so the signature has to come without opening it as one.
    EXPECT_EQ(*s, (PageSignature{(dir / "a.cbz").string(), "x/1.jpg", ns, 10}));
    EXPECT_EQ(loc_signature(dir / "a.cbz", loc::Archive{"y.png"})->entry, "y.png");
    // For a plain file the first path plays no part: "elsewhere" does not exist, and the signature
    // takes path, time and size from p.jpg, with an empty entry name.
    s = loc_signature(dir / "elsewhere", loc::File{dir / "p.jpg"});
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (PageSignature{(dir / "p.jpg").string(), "", ns, 5}));
    EXPECT_FALSE(loc_signature(dir / "gone.cbz", loc::Archive{"y.png"}));
    // The folder passed first does exist, but the page file decides, and it is gone.
    EXPECT_FALSE(loc_signature(dir.path(), loc::File{dir / "gone.jpg"}));
}

}  // namespace
}  // namespace kavrel::reader
