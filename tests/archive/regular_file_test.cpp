/*
 * Checks which paths open as regular files: a plain file, or a link to one, opens and reads back
 * its bytes, while pipes, devices, folders and missing paths give an error.
 */
#include "archive/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "archive/zip_archive.h"
#include "support/temp_dir.h"

namespace kavrel::archive {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyRegularFilesOpenAndNothingWaitsOnAPipe) {
    test::TempDir dir;
    // The temporary stream closes at the end of this statement, so the five bytes are written out
    // before the file is read.
    std::ofstream(dir / "page.jpg") << "bytes";
    fs::create_symlink(dir / "page.jpg", dir / "link.jpg");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe.cbz").c_str(), 0644), 0);
    fs::create_symlink(dir / "pipe.cbz", dir / "pipe-link.cbz");
    fs::create_directories(dir / "folder.cbz");

    struct Case {
        fs::path path;
        bool opens;
    };
    const Case cases[] = {
        {dir / "page.jpg", true},      {dir / "link.jpg", true},  // links are followed
        {dir / "pipe.cbz", false},     {dir / "pipe-link.cbz", false},
        {"/dev/zero", false},          {dir / "folder.cbz", false},
        {dir / "missing.cbz", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto file = open_regular_file(c.path);
        ASSERT_EQ(file.has_value(), c.opens) << (file ? "" : file.error());
        if (!file) continue;
        // The descriptor reads normally once the check has cleared O_NONBLOCK.
        char buf[8] = {};
        EXPECT_EQ(::read(file->fd(), buf, sizeof buf), 5);
        EXPECT_TRUE(S_ISREG(file->stat().st_mode));
        EXPECT_EQ(file->stat().st_size, 5);
    }
    auto pipe = open_regular_file(dir / "pipe.cbz");
    EXPECT_EQ(pipe.error(), (dir / "pipe.cbz").string() + ": not a regular file");
    EXPECT_FALSE(ZipArchive::open(dir / "pipe.cbz").has_value());
}

}  // namespace
}  // namespace kavrel::archive
