/*
 * Builds small library trees in temporary folders and checks what the insights code reports about
 * them: warnings on chapter numbers, a row for each qualifying series folder, byte totals and
 * counts per format. Expected totals for the main size test come from the system's own du, find
 * and stat, so the walker is not checked against itself. The last test goes through the command
 * table and a dispatcher, where results arrive as JSON and failures keep the same text.
 */
#include "library/insights.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "library/chapter_fixture.h"
#include "library/dir_size.h"
#include "support/dispatch.h"

using namespace kavrel;
using namespace kavrel::library;
using namespace kavrel::test;
namespace fs = std::filesystem;

namespace {

// The default label is what the expected "Unrecognized chapter name: c" warnings end in.
Chapter numbered(std::optional<double> n, std::string label = "c") {
    Chapter c;
    c.num = n;
    c.label = std::move(label);
    return c;
}

// A non-zero exit only records a failure and parsing still goes on. stoull stops at the newline
// after the digits, and throws if the command printed no number at all.
std::uint64_t shell_number(const std::string& command) {
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << command;
    return std::stoull(out);
}

// What `du -b` reports for the tree less the folders' own sizes: the bytes of every other entry.
std::uint64_t du_files_bytes(const fs::path& p) {
    // The quotes keep names with spaces, such as "volumes cbz", in one shell word; the path itself
    // must hold no single quote.
    const std::string q = "'" + p.string() + "'";
    return shell_number("du -bs " + q + " | cut -f1") -
           shell_number("find " + q + " -type d -printf '%s\\n' | awk '{s+=$1} END {print s+0}'");
}

}  // namespace

// Numbers count as equal when they agree after rounding to thousandths: 3.0004 becomes 3000 like
// 3, while 3.001 becomes 3001. Each repeat after the first gives its own warning, so three 2s give
// two, and the text shows the later number.
TEST(ChapterWarnings, UnnumberedAndRepeatedNumbers) {
    using Nums = std::vector<std::optional<double>>;
    struct Case {
        Nums nums;
        std::vector<std::string> want;
    } cases[] = {
        {{1, 2, 2, 2}, {"Duplicate chapter number: 2", "Duplicate chapter number: 2"}},
        {{3, 3.0004}, {"Duplicate chapter number: 3.0004"}},
        {{3, 3.001}, {}},
        {{2.5, 2.5, 9.0, 9.0}, {"Duplicate chapter number: 2.5", "Duplicate chapter number: 9"}},
        {{2.0005, 2.001}, {"Duplicate chapter number: 2.001"}},  // 2000.5 rounds away from zero
        {{std::nullopt, 1, std::nullopt}, {"Unrecognized chapter name: c", "Unrecognized chapter name: c"}},
    };
    for (auto& c : cases) {
        std::vector<Chapter> chapters;
        for (auto& n : c.nums) chapters.push_back(numbered(n));
        EXPECT_EQ(chapter_warnings(chapters), c.want) << ::testing::PrintToString(c.nums);
    }
}

TEST(LibraryInsights, RootMustBeAFolder) {
    TempDir t;
    write_file(t / "file", "x");
    for (fs::path p : {fs::path(), t / "missing", t / "file"}) {
        auto r = library_insights_impl(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), "Choose a library folder first");
    }
}

TEST(LibraryInsights, RowsOfSeriesFoldersLargestFirst) {
    TempDir t;
    // Of these three only Small earns a row: dot folders and the "volumes cbz" output folder are
    // skipped at the top level. Empty and the loose image below get none either.
    for (const char* n : {".hidden/Ch 1", "volumes cbz/Ch 1", "Small/Ch 1"}) chapter_dir(t / n);
    fs::create_directories(t / "Empty");
    write_file(t / "loose.jpg", "x");
    // Extras has no number, Ch 2 repeats as "Ch 02"; a packed volume (number 1) sits beside them.
    write_file(t / "Big/Ch 2/001.jpg", std::string(100, 'x'));
    chapter_dir(t / "Big/Ch 02");
    chapter_dir(t / "Big/Extras");
    write_file(t / "Big/volumes cbz/Big v01.cbz", "x");
    for (const char* n : {"a.JPG", "b.jpg", "c.cbz", "README", ".DS_Store"}) write_file(t / "Formats" / n, "12345");

    auto rows = library_insights_impl(t.path());
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    const auto& big = (*rows)[0];
    EXPECT_EQ(big.title, "Big");
    EXPECT_EQ(big.path, (t / "Big").string());
    // 100 bytes for the page in Ch 2, and one each for Ch 02, Extras and the packed volume. The
    // volume folder is counted here even though it is output.
    EXPECT_EQ(big.bytes, 103u);
    EXPECT_EQ(big.chapters, 4u);  // the packed volume, then the newer Ch 02, Ch 2 and Extras
    EXPECT_EQ(big.warnings, (std::vector<std::string>{"Duplicate chapter number: 2", "Unrecognized chapter name: Extras",
                                                      "Contains existing organized output"}));
    EXPECT_EQ(big.formats, (decltype(big.formats){{"cbz", 1}, {"jpg", 3}}));

    const auto& formats = (*rows)[1];
    EXPECT_EQ(formats.title, "Formats");
    // Five files of 5 bytes each; README and .DS_Store add to the size but, having no extension,
    // not to the formats.
    EXPECT_EQ(formats.bytes, 25u);
    // Only c.cbz is a chapter, the loose images are not. Its label keeps the extension, as the
    // warning shows.
    EXPECT_EQ(formats.chapters, 1u);
    EXPECT_EQ(formats.warnings, (std::vector<std::string>{"Unrecognized chapter name: c.cbz"}));
    EXPECT_EQ(formats.formats, (decltype(formats.formats){{"cbz", 1}, {"jpg", 2}}));
    EXPECT_EQ((*rows)[2].title, "Small");
}

TEST(LibraryInsights, EqualSizesKeepListingOrder) {
    TempDir t;
    // All five folders have the same size, so the sort by size must be stable to leave them as
    // found.
    for (const char* n : {"d", "b", "e", "a", "c"}) chapter_dir(t / n / "Ch 1");
    std::vector<std::string> listed;
    // The order of a directory iterator is unspecified, so the expected order is read from the
    // disk instead of being written down.
    for (auto& e : fs::directory_iterator(t.path())) listed.push_back(e.path().filename().string());
    auto rows = library_insights_impl(t.path());
    ASSERT_TRUE(rows);
    std::vector<std::string> titles;
    for (auto& r : *rows) titles.push_back(r.title);
    EXPECT_EQ(titles, listed);
}

TEST(DirSize, MatchesDuAndCountsEverything) {
    TempDir t;
    const fs::path s = t / "S";
    write_file(s / "Ch 1/001.jpg", std::string(1234, 'a'));
    write_file(s / "Ch 1/.hidden", std::string(77, 'b'));
    write_file(s / "volumes cbz/S v01.cbz", std::string(4000, 'c'));
    write_file(s / "optimized webp/x/y/z.webp", std::string(5, 'd'));
    write_file(s / "notes.TXT", "hello");
    // The link adds 9 bytes, the length of its target text "notes.TXT", and a second txt to the
    // formats.
    fs::create_symlink("notes.TXT", s / "link.txt");  // counts as the link itself
    fs::create_directories(s / "empty/deeper");

    FormatCounts formats;
    const std::uint64_t total = dir_size_and_formats(s, formats);
    // 1234 + 77 + 4000 + 5 + 5 for the files and 9 for the link make 5330; the empty folders add
    // nothing.
    EXPECT_EQ(total, du_files_bytes(s));
    EXPECT_EQ(dir_size_bytes(s), total);
    EXPECT_EQ(formats, (FormatCounts{{"cbz", 1}, {"jpg", 1}, {"txt", 2}, {"webp", 1}}));
    // The plain size function gives 0 for a missing path, where library_bytes_impl below returns
    // an error.
    EXPECT_EQ(dir_size_bytes(t / "missing"), 0u);

    EXPECT_EQ(library_bytes_impl(s.string()), total);
    EXPECT_EQ(library_bytes_impl((s / "Ch 1/001.jpg").string()),
              shell_number("stat -c %s '" + (s / "Ch 1/001.jpg").string() + "'"));
    EXPECT_EQ(library_bytes_impl("/missing"), Result<std::uint64_t>(fail("Not found: /missing")));
}

TEST(DirSize, LinkCyclesEndAndEachFolderCountsOnce) {
    TempDir t;
    const fs::path s = t / "S";
    write_file(s / "a/page.jpg", std::string(10, 'x'));
    write_file(s / "b/page.jpg", std::string(20, 'x'));
    // Two links back to the top would branch without end if followed blindly.
    fs::create_directory_symlink(s, s / "a/up");
    fs::create_directory_symlink(s, s / "b/up");
    // This gives folder a a second way in; counting its page again would make 40 instead of 30.
    fs::create_directory_symlink(s / "a", s / "b/side");

    // The walk runs on a detached thread, as joining one that never ends would hang the test. The
    // thread owns its copies of the promise and the path, so it may outlive this function.
    auto done = std::make_shared<std::promise<std::uint64_t>>();
    auto result = done->get_future();
    std::thread([done, s] {
        FormatCounts formats;
        done->set_value(dir_size_and_formats(s, formats));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the walk did not end";
    EXPECT_EQ(result.get(), 30u);
    EXPECT_EQ(dir_size_bytes(s), 30u);
}

TEST(LibraryInsights, Commands) {
    CommandTable table;
    register_insights_commands(table);
    for (const char* n : {"library_insights", "library_bytes"}) {
        // Must stop the test here on a miss, since the next line dereferences the result.
        ASSERT_TRUE(table.find(n)) << n;
        EXPECT_EQ(table.find(n)->mode, RunMode::Pool) << n;
    }
    Dispatcher d(table, Runtime::instance());
    TempDir t;
    write_file(t / "S/a 1.cbz", "12345");
    auto rows = call_json(d, "library_insights", {{"root", t.path().string()}});
    ASSERT_TRUE(rows) << rows.error();
    // Doubled braces are fmt's escape for single ones. The path goes in as it is, so it must need
    // no JSON escaping.
    EXPECT_EQ(json_of(rows), Json::parse(fmt::format(
                                 R"([{{"title":"S","path":"{}","bytes":5,"chapters":1,"warnings":[],"formats":[["cbz",1]]}}])",
                                 (t / "S").string())));
    auto err = call_json(d, "library_insights", {{"root", ""}});
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error(), "Choose a library folder first");

    EXPECT_EQ(json_of(call_json(d, "library_bytes", {{"root", t.path().string()}})), Json(5));
    auto missing = call_json(d, "library_bytes", {{"root", "/missing"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Not found: /missing");
}
