// The naming rules of a series download as plain functions: folder-safe names, free copy names,
// volume-like chapter lists and the message for chapters a source lacks.
#include <gtest/gtest.h>

#include <set>

#include "suwayomi/download_names.h"
#include "support/temp_dir.h"

namespace kavrel::suwayomi {
namespace {

namespace fs = std::filesystem;

// Each input must come out as exactly one path component. Characters such as / : ? become spaces
// and trailing dots and blanks go, so "Fate/Zero" gives "Fate Zero". A name with nothing usable
// left falls back to "series". Trimming is not repeated until stable: "a. . ." keeps a final dot
// as "a. .", yet ". ." must still end as "series".
TEST(DownloadNames, SanitizeFolderGivesOnePlainComponent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Fate/Zero", "Fate Zero"},
        {"Re:Zero?", "Re Zero"},
        {"Series...", "Series"},
        {"a. . .", "a. ."},
        {"....", "series"},
        {"What?!", "What !"},
        {"   ", "series"},
        {"<>:/\\|?*\"", "series"},
        {"\u3000Blue Harbor\u00a0", "Blue Harbor"},
        {"tab\there", "tab\there"},  // control characters other than NUL stay
        // Names that would climb out of the library root.
        {". .", "series"},
        {".. .", "series"},
        {"..", "series"},
        {"../x", ".. x"},
        {std::string("a\0b", 3), "a b"},
    };
    // The brackets make leading and trailing blanks of the input visible in a failure message.
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_folder(in), out) << "[" << in << "]";
}

// A free stem is returned unchanged. Otherwise the number goes on the original stem, so with "(2)"
// taken the next is "Chapter 0012 (3)", not "Chapter 0012 (2) (2)".
TEST(DownloadNames, CopyStemCountsFromTheFirstStem) {
    std::set<std::string> taken;
    // Captured by reference, so reassigning the set below changes what counts as taken.
    auto is_taken = [&](const std::string& s) { return taken.contains(s); };
    EXPECT_EQ(copy_stem("Chapter 0012", is_taken), "Chapter 0012");
    taken = {"Chapter 0012", "Chapter 0012 (2)"};
    EXPECT_EQ(copy_stem("Chapter 0012", is_taken), "Chapter 0012 (3)");

    test::TempDir t;
    // Only the "chapters" subfolder holds this name; the file written next sits in the root
    // itself. Names in either place must count as taken.
    fs::create_directories(t / "chapters" / "Chapter 0012");
    EXPECT_EQ(copy_stem("Chapter 0012", raw_copy_folder(t.path())), "Chapter 0012 (2)");
    test::write_file(t / "Chapter 0012 (2)", "a file takes the name too");
    EXPECT_EQ(copy_stem("Chapter 0012", raw_copy_folder(t.path())), "Chapter 0012 (3)");
    // A root that doesn't exist holds no names, so the plain stem is free.
    EXPECT_EQ(copy_stem("Chapter 0012", raw_copy_folder(t / "missing")), "Chapter 0012");
}

std::vector<Json> named(std::vector<std::string> names) {
    std::vector<Json> out;
    for (auto& n : names) out.push_back({{"name", n}});
    return out;
}

TEST(DownloadNames, EntriesAreVolumes) {
    // Case and a leading blank don't matter. Four volume names out of five are enough; four out of
    // six, below, are not.
    EXPECT_TRUE(entries_are_volumes(named({"Volume 1", "Volume 2", "Vol. 3", " vol 4", "Extras"})));
    EXPECT_FALSE(entries_are_volumes(named({"Volume 1", "Volume 2", "Vol. 3", "vol 4", "Extras", "Chapter 1"})));
    EXPECT_FALSE(entries_are_volumes({}));
    EXPECT_FALSE(entries_are_volumes(named({"Vol5"})));
    EXPECT_TRUE(entries_are_volumes(named({"vol 5"})));
    // Unnamed entries count among all entries.
    EXPECT_FALSE(entries_are_volumes({Json{{"name", "Volume 1"}}, Json{{"name", 3}}}));
}

TEST(DownloadNames, MissingChaptersMessages) {
    // The name "x" keeps these lists from looking like volumes, and raw Json values allow numbers
    // as text or null.
    auto numbered = [](std::vector<Json> numbers) {
        std::vector<Json> out;
        for (auto& n : numbers) out.push_back({{"name", "x"}, {"chapterNumber", n}});
        return out;
    };
    EXPECT_EQ(missing_chapters_message(numbered({1, 2, "3"}), {5}),
              "This source doesn't have Ch. 5: it only lists chapters 1\u20133. Try another source.");
    EXPECT_EQ(missing_chapters_message(numbered({2.5, 10}), {3, 4, 5.5}),
              "This source doesn't have Ch. 3, 4, 5.5: it only lists chapters 2.5\u201310. Try another source.");
    // Zero, negative, non-numeric and null values give no range to quote, and with no wanted
    // chapters the sentence names none.
    EXPECT_EQ(missing_chapters_message(numbered({0, -1, "x", nullptr}), {}),
              "This source doesn't number the chapters of this series, so its chapters can't be matched. Try another "
              "source.");
    EXPECT_EQ(missing_chapters_message(named({"Volume 1", "vol.2"}), {1, 2, 3, 4}),
              "This source only has the series as whole volumes (2 volumes), not separate chapters, so these 4 "
              "chapters can't be downloaded on its own. Download the volume instead, or add a source that lists "
              "individual chapters.");
    // One volume name among two entries is enough for this message, though entries_are_volumes
    // refuses that same share.
    EXPECT_NE(missing_chapters_message(named({"Vol. 1 - Title", "Other"}), {7}).find("(1 volume)"), std::string::npos);
    // "Volumes 3", "Vol." and "Volume" are not volume names.
    EXPECT_EQ(missing_chapters_message(named({"Volumes 3", "Vol.", "Volume"}), {7}),
              "This source doesn't number the chapters of this series, so Ch. 7 can't be matched. Try another source.");
}

TEST(DownloadNames, ChapterLabels) {
    const std::vector<std::tuple<double, std::string, std::string>> cases = {
        {12, "Chapter 0012", "12"},
        {12.5, "Chapter 00012.5", "12.5"},
        {12.0, "Chapter 0012", "12"},
        {7.5, "Chapter 00007.5", "7.5"},
        {12345, "Chapter 12345", "12345"},
    };
    for (const auto& [x, folder, text] : cases) {
        EXPECT_EQ(chapter_folder_label(x), folder) << x;
        EXPECT_EQ(chapter_number_text(x), text) << x;
    }
}

}  // namespace
}  // namespace kavrel::suwayomi
