/*
 * Calls the reader's commands by name through a real dispatcher, over a small series of generated
 * archives, and compares the JSON answers or error texts. Going through the dispatcher tests
 * argument parsing together with the handlers. The thumbnail folder and the edit epoch are
 * process-wide, so the fixture resets both before each of its tests. The last stand-alone test
 * needs only the command table and checks how each command is scheduled.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "archive/zip_fixture.h"
#include "lib/base64url.h"
#include "lib/dispatcher.h"
#include "page_edit/page_edit.h"
#include "reader/reader_commands.h"
#include "reader/reader_scheme.h"
#include "reader/thumbs_fixture.h"
#include "support/dispatch.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// "Chapter 1.cbz" with a tall, a wide and an unreadable page; "Chapter 2.cbz" with one square
// page; "Chapter 3.cbz" with no pages at all.
struct ReaderSeries : ::testing::Test {
    test::TempDir dir;
    // Must stay below dir: members are initialised in declaration order, and this one is built
    // from it.
    fs::path series = dir / "Series";
    CommandTable table;
    std::unique_ptr<Dispatcher> dispatcher;

    void SetUp() override {
        test::fresh_thumbs_dir();
        // A non-zero epoch adds an "e=" field to addresses, so a value left by another test would
        // break the exact comparisons below.
        page_edit::EDIT_EPOCH.store(0);
        auto item = [](const test::PageFile& f) { return test::ZipItem{f.name, f.bytes}; };
        test::write_zip(series / "Chapter 1.cbz", {item(test::jpeg("01.jpg", 100, 150)),
                                                   item(test::jpeg("02.jpg", 150, 100)), {"03.jpg", "not a header"}});
        test::write_zip(series / "Chapter 2.cbz", {item(test::jpeg("01.jpg", 80, 80))});
        test::write_zip(series / "Chapter 3.cbz", {{"notes.txt", "no pages here"}});
        register_all_commands(table);
        dispatcher = std::make_unique<Dispatcher>(table, Runtime::instance());
    }
    Outcome call(const std::string& name, const Json& args) { return test::call_json(*dispatcher, name, args); }
    std::string s() const { return series.string(); }
};

TEST_F(ReaderSeries, ReaderPageClampsBothIndicesAndReadsNoPage) {
    // Page 99 of three becomes index 2, and page 5 of one becomes 0. Index 2 is 03.jpg, whose
    // bytes are no image, yet it is counted and the call succeeds, so the answer does not depend
    // on a readable page.
    struct Case {
        std::uint64_t chapter, page;
        Json want;
    } cases[] = {
        {0, 0, {{"chapter_index", 0}, {"chapter_label", "Chapter 1.cbz"}, {"page_index", 0}, {"total_pages", 3}, {"total_chapters", 3}}},
        {0, 99, {{"chapter_index", 0}, {"chapter_label", "Chapter 1.cbz"}, {"page_index", 2}, {"total_pages", 3}, {"total_chapters", 3}}},
        {1, 5, {{"chapter_index", 1}, {"chapter_label", "Chapter 2.cbz"}, {"page_index", 0}, {"total_pages", 1}, {"total_chapters", 3}}},
    };
    for (auto& c : cases) {
        auto r = call("reader_page", {{"path", s()}, {"chapterIndex", c.chapter}, {"pageIndex", c.page}});
        ASSERT_TRUE(r) << r.error();
        // Built from the clamped indices, so a request for page 99 must come back with the address
        // of page 2.
        c.want["src"] = reader::reader_asset_url(s(), c.want["chapter_index"], c.want["page_index"]);
        EXPECT_EQ(test::json_of(*r), c.want);
    }
    // Spelled out by hand, since the loop takes its expected address from reader_asset_url and
    // would not notice a change of format there.
    auto src = test::json_of(*call("reader_page", {{"path", s()}, {"chapterIndex", 0u}, {"pageIndex", 7u}}))["src"];
    EXPECT_EQ(src, "reader://localhost/?p=" + base64url_encode(s()) + "&c=0&pg=2");
}

TEST_F(ReaderSeries, CommandMessages) {
    fs::create_directories(dir / "Empty");
    // reader_page clamps the chapter: 99 becomes 2, hence the message about Chapter 3.cbz, which
    // has no pages. chapter_page_landscape does not clamp: index 3 is refused in a series of
    // three, and a folder without chapters gives that same message instead of "No chapters found".
    struct Case {
        const char* command;
        Json args;
        std::string message;
    } cases[] = {
        {"reader_page", {{"path", (dir / "nope").string()}, {"chapterIndex", 0u}, {"pageIndex", 0u}},
         "Not a folder: " + (dir / "nope").string()},
        {"reader_page", {{"path", (series / "Chapter 1.cbz").string()}, {"chapterIndex", 0u}, {"pageIndex", 0u}},
         "Not a folder: " + (series / "Chapter 1.cbz").string()},
        {"reader_page", {{"path", (dir / "Empty").string()}, {"chapterIndex", 0u}, {"pageIndex", 0u}},
         "No chapters found in this folder"},
        {"reader_page", {{"path", s()}, {"chapterIndex", 99u}, {"pageIndex", 0u}}, "No readable pages found in Chapter 3.cbz"},
        {"reader_chapters", {{"path", (dir / "nope").string()}}, "Not a folder: " + (dir / "nope").string()},
        {"reader_chapters", {{"path", (dir / "Empty").string()}}, "No chapters found in this folder"},
        {"chapter_page_landscape", {{"path", (dir / "nope").string()}, {"chapterIndex", 0u}},
         "Not a folder: " + (dir / "nope").string()},
        {"chapter_page_landscape", {{"path", s()}, {"chapterIndex", 3u}}, "Chapter out of range"},
        {"chapter_page_landscape", {{"path", (dir / "Empty").string()}, {"chapterIndex", 0u}}, "Chapter out of range"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command << " " << c.args.dump();
        EXPECT_EQ(r.error(), c.message) << c.command;
    }
    // A negative index fails while the arguments are parsed and is not clamped to 0. Only the
    // start of the message is fixed here.
    auto r = call("reader_page", {{"path", s()}, {"chapterIndex", -1}, {"pageIndex", 0}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `chapterIndex` for command `reader_page`")) << r.error();
}

TEST_F(ReaderSeries, ChaptersWithTheirPageCounts) {
    auto r = call("reader_chapters", {{"path", s()}});
    ASSERT_TRUE(r) << r.error();
    // A chapter without pages is listed with a count of 0, not dropped, so each index stays the
    // one reader_page takes.
    EXPECT_EQ(test::json_of(*r), Json::parse(R"([
        {"index": 0, "label": "Chapter 1.cbz", "page_count": 3},
        {"index": 1, "label": "Chapter 2.cbz", "page_count": 1},
        {"index": 2, "label": "Chapter 3.cbz", "page_count": 0}])"));
}

TEST_F(ReaderSeries, LandscapeFlagsFromPageHeaders) {
    struct Case {
        int chapter;
        // Only a page wider than tall is true: 150x100 is, 100x150 and the square 80x80 are not.
        // An unreadable page keeps its place as false, so flags line up with page indices.
        Json want;
    } cases[] = {{0, {false, true, false}}, {1, {false}}, {2, Json::array()}};
    for (const auto& c : cases) {
        auto r = call("chapter_page_landscape", {{"path", s()}, {"chapterIndex", std::uint64_t(c.chapter)}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::json_of(*r), c.want) << c.chapter;
    }
}

TEST_F(ReaderSeries, ThumbnailAddresses) {
    auto p = base64url_encode(s());
    auto none = call("series_thumb_urls", {{"paths", Json::array()}});
    ASSERT_TRUE(none);
    EXPECT_EQ(test::json_of(*none), Json::array());
    // The second folder need not exist: addresses are made without looking at the disk.
    auto series_urls = call("series_thumb_urls", {{"paths", {s(), "/not/checked"}}});
    ASSERT_TRUE(series_urls);
    EXPECT_EQ(test::json_of(*series_urls),
              (Json{"reader://localhost/?p=" + p + "&c=0&pg=0&t=2", "reader://localhost/?p=L25vdC9jaGVja2Vk&c=0&pg=0&t=2"}));
    page_edit::EDIT_EPOCH.store(42);
    // Answers keep the order asked for, and 99 stays c=99; clamping is left to the request that
    // loads the address.
    auto chapter_urls = call("chapter_thumb_urls", {{"path", s()}, {"indices", {2u, 0u, 99u}}});
    // Put back before the ASSERT, which would leave the test on failure and skip this.
    page_edit::EDIT_EPOCH.store(0);
    ASSERT_TRUE(chapter_urls);
    EXPECT_EQ(test::json_of(*chapter_urls),
              (Json{"reader://localhost/?p=" + p + "&e=42&c=2&pg=0&t=2", "reader://localhost/?p=" + p + "&e=42&c=0&pg=0&t=2",
                    "reader://localhost/?p=" + p + "&e=42&c=99&pg=0&t=2"}));
    // An index past the end loads the last chapter's cover: its first page, which has none here.
    auto r = reader::reader_scheme_response({test::json_of(*chapter_urls)[2], "GET", {}});
    EXPECT_EQ(r.status, 404);
}

TEST(ReaderCommands, RunWhereTheyShould) {
    CommandTable table;
    register_all_commands(table);
    struct Case {
        const char* name;
        RunMode mode;
    } cases[] = {
        {"reader_page", RunMode::Pool},          {"reader_chapters", RunMode::Pool},
        {"chapter_page_landscape", RunMode::Pool}, {"series_thumb_urls", RunMode::AtOnce},
        {"chapter_thumb_urls", RunMode::AtOnce}, {"set_thumb_cache_limit", RunMode::AtOnce},
        {"thumb_cache_stats", RunMode::Pool},    {"prime_series_covers", RunMode::Pool},
    };
    for (const auto& c : cases) {
        auto* row = table.find(c.name);
        // Has to be an ASSERT, as the row is dereferenced next.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->mode, c.mode) << c.name;
    }
}

TEST_F(ReaderSeries, PrimeSeriesCoversAnswersNullWhateverThePaths) {
    auto thumbs_dir = test::fresh_thumbs_dir();
    auto r = call("prime_series_covers", {{"paths", {(dir / "missing").string(), s()}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::json_of(*r), Json(nullptr));
    // One cover, from the series; the missing folder adds none and causes no error. The count
    // follows the answer directly, so covers must be stored before the command answers.
    EXPECT_EQ(test::files_in(thumbs_dir).size(), 1u);
}

}  // namespace
}  // namespace kavrel
