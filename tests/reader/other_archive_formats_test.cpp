/*
 * Each test builds its own temporary folder tree and compares the sorted, upper-case list of
 * format names found in it. The trees differ in where a document lies: at the top, deeper down, in
 * a skipped folder or behind a link.
 */
#include "reader/other_archive_formats.h"

#include <gtest/gtest.h>

#include "reader/page_fixtures.h"

namespace kavrel::reader {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(OtherArchiveFormats, DocumentsBelowTheFolderButNotInGeneratedFolders) {
    TempDir dir;
    write_file(dir / "a.CBR", "");
    write_file(dir / "s/b.pdf", "");
    write_file(dir / "s/volumes epub/c.epub", "");
    write_file(dir / "s/x.cbz", "");
    write_file(dir / "s/optimized webp/d.epub", "");
    EXPECT_EQ(other_archive_formats(dir.path()), (std::vector<std::string>{"CBR", "PDF"}));

    // Until here the only .epub files lay in the two skipped folders, so EPUB now comes from this
    // file alone.
    write_file(dir / "deep/er/e.Epub", "");
    EXPECT_EQ(other_archive_formats(dir.path()), (std::vector<std::string>{"CBR", "EPUB", "PDF"}));
    EXPECT_TRUE(other_archive_formats(dir / "missing").empty());
}

TEST(OtherArchiveFormats, FollowsLinksToFoldersAndEndsOnLinkCycles) {
    TempDir dir;
    write_file(dir / "elsewhere/v.pdf", "");
    fs::create_directories(dir / "lib/s");
    fs::create_directory_symlink(dir / "elsewhere", dir / "lib/s/linked");
    // Two links back up the tree: followed blindly, the paths to walk double at every level.
    fs::create_directory_symlink(dir / "lib", dir / "lib/s/loop");
    fs::create_directory_symlink(dir / "lib", dir / "lib/s/loop2");
    write_file(dir / "lib/s/a.cbr", "");
    auto formats = test::within_timeout([&] { return other_archive_formats(dir / "lib"); });
    // The PDF can only be reached through the link named linked.
    EXPECT_EQ(formats, (std::vector<std::string>{"CBR", "PDF"}));
}

}  // namespace
}  // namespace kavrel::reader
