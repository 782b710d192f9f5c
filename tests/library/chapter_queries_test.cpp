/*
 * Tests the questions asked about folders: how many chapters a series has, their numbers, the
 * subfolders of a folder, and which series hold loose chapters. Small trees are built in temporary
 * directories and the functions are called directly, with failures checked by their exact text.
 * The last test sends the same queries through a Dispatcher, to check that they run on the pool
 * and that their results and errors survive the trip.
 */
#include "library/chapter_queries.h"

#include <gtest/gtest.h>

#include "library/chapter_fixture.h"
#include "library/loose_chapters.h"
#include "support/dispatch.h"

using namespace kavrel;
using namespace kavrel::library;
using namespace kavrel::test;
namespace fs = std::filesystem;

TEST(ChapterQueries, CountAndNumbers) {
    TempDir t;
    write_file(t / "file", "x");
    fs::create_directories(t / "Empty");
    chapter_dir(t / "S/Ch 2");
    chapter_dir(t / "S/Extras");
    chapter_dir(t / "S/Ch 1.5");

    const std::string file = (t / "file").string();
    // Compares whole Results, so both the failure and its text must match.
    EXPECT_EQ(chapter_count(file), Result<std::size_t>(fail("Not a folder: " + file)));
    EXPECT_EQ(chapter_numbers(file).error(), "Not a folder: " + file);
    // An empty folder is a valid answer of zero, while a path to a plain file is an error.
    EXPECT_EQ(chapter_count((t / "Empty").string()), 0u);
    EXPECT_TRUE(chapter_numbers((t / "Empty").string())->empty());
    EXPECT_EQ(chapter_count((t / "S").string()), 3u);
    // Sorted by number, with Extras last as an empty value. It is kept so that the list has as
    // many entries as chapter_count reports.
    EXPECT_EQ(chapter_numbers((t / "S").string()), (std::vector<std::optional<double>>{1.5, 2, std::nullopt}));
}

TEST(ChapterQueries, SubfoldersInUnicodeLowerCaseOrder) {
    TempDir t;
    for (const char* n : {"b", "A", ".git", "volumes cbz", "Éb", "éa", "İa", "ib", "Zèbre"})
        fs::create_directories(t / n);
    write_file(t / "c.txt", "x");
    // The link points to a folder and is listed like one, whereas the file c.txt and the hidden
    // .git are left out.
    fs::create_directory_symlink(t / "b", t / "link to b");
    // Full lower-casing: "İ" becomes "i" + U+0307, which sorts after "ib"; "É" sorts as "é".
    EXPECT_EQ(*list_subfolders(t.path().string()),
              (std::vector<std::string>{"A", "b", "ib", "İa", "link to b", "volumes cbz", "Zèbre", "éa", "Éb"}));

    const std::string missing = (t / "missing").string();
    EXPECT_EQ(list_subfolders(missing).error(), "Can't open " + missing + ": No such file or directory (os error 2)");
}

TEST(ChapterQueries, EqualLowerCaseNamesKeepListingOrder) {
    TempDir t;
    for (const char* n : {"Ä", "ä", "ＡＢ", "ａｂ"}) fs::create_directories(t / n);
    // Ä and ä are equal once lower-cased, and so are the two full-width names. Which of a pair
    // comes first depends on the file system, so the real listing order is read here as the
    // reference.
    std::vector<std::string> listed;
    for (auto& e : fs::directory_iterator(t.path())) listed.push_back(e.path().filename().string());
    auto sorted = *list_subfolders(t.path().string());
    auto pos = [&](const std::vector<std::string>& v, const char* n) { return std::find(v.begin(), v.end(), n) - v.begin(); };
    // Compares two yes/no answers: whichever of the pair is listed first must also come first
    // after sorting, as a stable sort ensures.
    EXPECT_EQ(pos(sorted, "Ä") < pos(sorted, "ä"), pos(listed, "Ä") < pos(listed, "ä"));
    EXPECT_EQ(pos(sorted, "ＡＢ") < pos(sorted, "ａｂ"), pos(listed, "ＡＢ") < pos(listed, "ａｂ"));
    // Between the pairs the characters decide: ä is U+00E4 and the full-width a is U+FF41.
    EXPECT_LT(pos(sorted, "ä"), pos(sorted, "ａｂ"));
}

TEST(LooseChapters, OneFolder) {
    struct Case {
        std::vector<std::string> files;  // a name ending in "/" is a folder
        // One loose item is enough: a chapter archive, an image or an ordinary subfolder. Volume
        // archives, output folders, documents and hidden entries do not count, so b.rar beside
        // Series v01.cbz gives true but the volume alone would not.
        bool want;
    } cases[] = {
        {{"volumes cbz/", "chapters/", "Series v01.cbz"}, false},
        {{"ch1.cbz"}, true},
        {{"cover.JPG"}, true},
        {{"extras/"}, true},
        {{"notes.pdf", "book.epub"}, false},
        {{".hidden.jpg", ".extras/"}, false},
        {{"Optimized webp/", "Series Vol 2.cbr", "t 3.7z"}, false},
        {{"b.rar", "Series v01.cbz"}, true},
        {{}, false},
    };
    for (auto& c : cases) {
        TempDir t;
        // Made before the entries, so the case with no files still tests an existing, empty
        // folder.
        fs::create_directories(t / "S");
        for (auto& f : c.files) {
            if (f.ends_with("/")) fs::create_directories(t / "S" / f);
            else write_file(t / "S" / f, "x");
        }
        EXPECT_EQ(has_loose_chapters(t / "S"), c.want) << ::testing::PrintToString(c.files);
    }
    EXPECT_FALSE(has_loose_chapters("/nonexistent/folder"));
}

TEST(LooseChapters, SeriesOfRoots) {
    TempDir t;
    chapter_dir(t / "R/A/Ch 1");
    write_file(t / "R/B/B v01.cbz", "x");
    chapter_dir(t / "R/volumes cbz/Ch 1");
    chapter_dir(t / "R/.hidden/Ch 1");
    write_file(t / "R/loose.jpg", "x");
    const std::string root = (t / "R").string(), a = (t / "R/A").string();
    // Only A qualifies. B holds nothing but a volume, "volumes cbz" and .hidden are not taken as
    // series, and loose.jpg lies in the root itself.
    EXPECT_EQ(loose_chapter_series({root}), (std::vector<std::string>{a}));
    // The missing root is skipped without an error, and a root given twice reports its series
    // twice.
    EXPECT_EQ(loose_chapter_series({root, (t / "missing").string(), root}), (std::vector<std::string>{a, a}));
    EXPECT_TRUE(loose_chapter_series({}).empty());
}

TEST(ChapterQueries, Commands) {
    CommandTable table;
    register_chapter_queries_commands(table);
    for (const char* n : {"chapter_count", "chapter_numbers", "list_subfolders", "loose_chapter_series"}) {
        // Has to stop the test on failure, because the next line uses the result of find.
        ASSERT_TRUE(table.find(n)) << n;
        EXPECT_EQ(table.find(n)->mode, RunMode::Pool) << n;
    }
    Dispatcher d(table, Runtime::instance());
    TempDir t;
    chapter_dir(t / "S/Ch 1");
    chapter_dir(t / "S/Extras");
    const std::string s = (t / "S").string();
    EXPECT_EQ(json_of(call_json(d, "chapter_count", {{"path", s}})), Json(2));
    // Extras has no number and arrives as null, in the same place as in the direct call.
    EXPECT_EQ(json_of(call_json(d, "chapter_numbers", {{"path", s}})), Json::parse("[1.0, null]"));
    EXPECT_EQ(json_of(call_json(d, "list_subfolders", {{"path", s}})), Json::parse(R"(["Ch 1", "Extras"])"));
    EXPECT_EQ(json_of(call_json(d, "loose_chapter_series", {{"roots", {t.path().string()}}})), Json::array({s}));
    EXPECT_EQ(call_json(d, "chapter_count", {{"path", s + "/Ch 1/001.jpg"}}).error(),
              "Not a folder: " + s + "/Ch 1/001.jpg");
    // A plain string instead of a list is refused while the arguments are read. Only the start of
    // the message is compared, as the rest is the detail of the reader.
    auto bad = call_json(d, "loose_chapter_series", {{"roots", "x"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `roots` for command `loose_chapter_series`")) << bad.error();
}
