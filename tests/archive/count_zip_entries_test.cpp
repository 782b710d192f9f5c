/*
 * Checks entry counting on archives from both fixture writers and on paths that hold none: folders
 * are left out, and where nothing can be counted the answer is 1, not 0.
 */
#include "archive/count_zip_entries.h"

#include <gtest/gtest.h>

#include "archive/zip_fixture.h"
#include "support/temp_dir.h"

namespace kavrel::archive {
namespace {

using test::TempDir;

TEST(CountZipEntries, CountsOpenableFilesAndNeverLessThanOne) {
    TempDir dir;
    test::write_file(dir / "text.cbz", "not an archive, only words");
    test::write_raw_zip(dir / "empty.zip", {});
    test::write_zip(dir / "folders.cbz", {{"a/"}, {"b/"}});
    test::write_zip(dir / "three.cbz", {{"a/"}, {"a/1.jpg"}, {"a/2.jpg", "xx", true}, {"notes.txt"}});
    // Method 93 is Zstandard and the trailing 1 sets the encrypted flag, so open.jpg and z.jpg
    // make 2.
    test::write_raw_zip(dir / "locked.cbz", {{"open.jpg", "o", 0}, {"locked.jpg", "l", 0, 1}, {"z.jpg", "z", 93}});

    EXPECT_EQ(count_zip_entries(dir / "missing.cbz"), 1u);
    EXPECT_EQ(count_zip_entries(dir / "text.cbz"), 1u);
    EXPECT_EQ(count_zip_entries(dir / "empty.zip"), 1u);
    EXPECT_EQ(count_zip_entries(dir / "folders.cbz"), 1u);
    EXPECT_EQ(count_zip_entries(dir / "three.cbz"), 3u);
    EXPECT_EQ(count_zip_entries(dir / "locked.cbz"), 2u);  // the encrypted entry does not open
}

}  // namespace
}  // namespace kavrel::archive
