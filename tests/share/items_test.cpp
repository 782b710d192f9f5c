/*
 * Builds small folder trees in a temporary directory and checks which sendable items come out of
 * them, in which order and with which sizes. The tree tests pass series_items through a helper
 * that flattens each result to four plain fields, and two of them compare whole lists by position,
 * so a change of order fails them. The last test needs no files: it reads a send item from JSON
 * and writes it back, which fixes the required keys, the defaults and the output order.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "share/send.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;
using kavrel::test::TempDir;
using kavrel::test::write_file;

struct Listed {
    std::string kind, name, label;
    std::uint64_t size;
};

std::vector<Listed> listed(const fs::path& series) {
    std::vector<Listed> out;
    for (const auto& item : series_items(series, "Blue Harbor")) {
        // The series is checked here because Listed does not carry it. Other tests pass folders
        // named S or Multi and still expect Blue Harbor, so the value comes from the argument and
        // not from the folder.
        EXPECT_EQ(item.series, "Blue Harbor");
        out.push_back({item.kind, item.name, item.label, item.size});
    }
    return out;
}

void expect_listed(const std::vector<Listed>& got, const std::vector<Listed>& want) {
    // A fatal check, since the loop indexes want by got's length. It leaves this helper only; the
    // calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].label, want[i].label) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
    }
}

TEST(ShareSeriesItems, VolumesFirstThenChapterFoldersAndArchives) {
    TempDir dir;
    const auto series = dir / "Blue Harbor";
    write_file(series / "volumes cbz" / "Vol 01.cbz", "vol one");
    write_file(series / "volumes cbz" / "vol 02.CBZ", "volume two");
    write_file(series / "Chapter 1" / "01.jpg", "12345");
    write_file(series / "Chapter 1" / "02.jpg", "123");
    write_file(series / "Chapter 2" / "01.png", "1");
    fs::create_directories(series / "Chapter 2" / "extras");
    // These 5000 bytes must not show up in the size of Chapter 2, which proves that folder sizes
    // are not summed recursively.
    write_file(series / "Chapter 2" / "extras" / "notes.txt", std::string(5000, 'x'));
    const auto extras_size = fs::path(series / "Chapter 2" / "extras");
    struct stat st {};
    // Read after notes.txt is written, because a directory's own length depends on the filesystem
    // and may change as entries are added.
    ASSERT_EQ(::stat(extras_size.c_str(), &st), 0);

    // Sizes are the byte counts written above: "vol one" gives 7, "volume two" gives 10, and
    // Chapter 1 adds 5 and 3 to 8. A chapter folder gets a .cbz name but keeps the bare folder
    // name as its label.
    expect_listed(listed(series), {
                                      {"volume", "Vol 01.cbz", "Vol 01", 7},
                                      {"volume", "vol 02.CBZ", "vol 02", 10},
                                      {"chapter", "Chapter 1.cbz", "Chapter 1", 8},
                                      // the subfolder counts with its own metadata length only
                                      {"chapter", "Chapter 2.cbz", "Chapter 2", 1 + std::uint64_t(st.st_size)},
                                  });
    const auto archives = dir / "Archives";
    write_file(archives / "Chapter 3.cbz", "an archive chapter");
    // A chapter that is already an archive keeps the extension in its label, unlike the volumes
    // above.
    expect_listed(listed(archives), {{"chapter", "Chapter 3.cbz", "Chapter 3.cbz", 18}});
}

TEST(ShareSeriesItems, VolumesInTheSeriesFolderAreListedOnceAndLoosePagesNotAtAll) {
    TempDir dir;
    const auto series = dir / "S";
    write_file(series / "S v01.cbz", "one");
    write_file(series / "S v02.cbz", "two!");
    auto items = listed(series);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, "volume");
    EXPECT_EQ(items[1].kind, "volume");

    const auto loose = dir / "Loose";
    write_file(loose / "001.jpg", "a");
    write_file(loose / "002.jpg", "b");
    EXPECT_TRUE(listed(loose).empty());
    // A folder that does not exist gives an empty list, the same as one holding loose pages.
    EXPECT_TRUE(listed(dir / "missing").empty());
}

TEST(ShareSeriesItems, ChaptersInsideOneArchiveAreNotListed) {
    TempDir dir;
    const auto series = dir / "Multi";
    write_file(dir / "src" / "Ch 1" / "01.jpg", "a");
    write_file(dir / "src" / "Ch 2" / "01.jpg", "b");
    // zip does not create the parent folder of its output, so it has to exist first.
    fs::create_directories(series);
    // Changing into src keeps the stored paths relative, as in "Ch 1/01.jpg". The quotes are
    // needed for the spaces in the folder names.
    ASSERT_EQ(kavrel::test::run(fmt::format("cd '{}' && zip -qr '{}' 'Ch 1' 'Ch 2'", (dir / "src").string(),
                                            (series / "Both.cbz").string())),
              0);
    for (const auto& item : listed(series)) EXPECT_NE(item.name, "Both.cbz");
}

TEST(ShareSendItem, ReadsRequiredKeysAndDefaultsTheRest) {
    // The unknown key x is accepted and does not come back in the dump below, while label and size
    // are absent and take their defaults.
    auto item = send_item_from(Json::parse(R"({"path":"/a/b.cbz","series":"S","kind":"volume","name":"b.cbz","x":1})"));
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(item->label, "");
    EXPECT_EQ(item->size, 0u);
    EXPECT_EQ(Json(*item).dump(), R"({"path":"/a/b.cbz","series":"S","kind":"volume","name":"b.cbz","label":"","size":0})");
    auto missing = send_item_from(Json::parse(R"({"path":"/a","series":"S","name":"b"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `kind`");
    // A negative size is refused instead of wrapping round to a huge unsigned number.
    EXPECT_FALSE(send_item_from(Json::parse(R"({"path":"/a","series":"S","kind":"chapter","name":"b","size":-1})")));
}

}  // namespace
}  // namespace kavrel::share
