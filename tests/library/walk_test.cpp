/*
 * Builds small folder trees in a temporary directory and checks which paths the image collector
 * and the archive collector append to a caller's vector. Results are made relative to the walked
 * root and sorted before comparison, so the order in which the file system lists entries has no
 * effect. The trees cover skipped folder names, links that loop or lead elsewhere, and roots or
 * subfolders that can't be read, where the error text itself is compared.
 */
#include "library/walk.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"

using namespace kavrel::library;
using kavrel::test::TempDir;
using kavrel::test::write_file;
namespace fs = std::filesystem;

namespace {
// The relative path is worked out from the text alone, without resolving links. A file reached as
// root/linked/p.jpg therefore stays "linked/p.jpg" instead of turning into its real location.
std::vector<std::string> rel_sorted(const fs::path& base, const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (auto& p : paths) out.push_back(p.lexically_relative(base).string());
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

// Folders named "volumes cbz", "chapters" and "optimized x" are not entered, while a hidden folder
// is. The extension is matched without regard to case, so 2.PNG counts.
TEST(Walk, ImagesSkipGeneratedFoldersAndNeverFolders) {
    TempDir t;
    write_file(t / "a/1.jpg", "x");
    write_file(t / "a/notes.txt", "x");
    write_file(t / ".hidden/2.PNG", "x");
    write_file(t / "volumes cbz/3.jpg", "x");
    write_file(t / "chapters/4.jpg", "x");
    write_file(t / "optimized x/5.jpg", "x");
    fs::create_directories(t / "folder.jpg");
    write_file(t / "6.webp", "x");
    std::vector<fs::path> out;
    ASSERT_TRUE(collect_images_recursive(t.path(), out));
    // Sorting is by byte, which puts "." before "6" and "6" before "a".
    EXPECT_EQ(rel_sorted(t.path(), out), (std::vector<std::string>{".hidden/2.PNG", "6.webp", "a/1.jpg"}));
}

TEST(Walk, CbzAnyKindOfEntry) {
    TempDir t;
    write_file(t / "s/a.cbz", "x");
    write_file(t / "b.ZIP", "x");
    write_file(t / "c.cbr", "x");
    fs::create_symlink(t / "missing", t / "x.CBZ");  // a dangling link is appended too
    fs::create_directories(t / "dir.cbz");           // a folder is entered, not appended
    write_file(t / "dir.cbz/in.cbz", "x");
    std::vector<fs::path> out;
    ASSERT_TRUE(collect_cbz_recursive(t.path(), out));
    EXPECT_EQ(rel_sorted(t.path(), out), (std::vector<std::string>{"b.ZIP", "dir.cbz/in.cbz", "s/a.cbz", "x.CBZ"}));
}

// Both links lead back into folders already on the path, so a/1.jpg could also be reached as
// a/b/back/1.jpg. The walk must end and report the file once, under its direct path.
TEST(Walk, LinkCycleEnds) {
    TempDir t;
    write_file(t / "a/1.jpg", "x");
    write_file(t / "a/b/v.cbz", "x");
    fs::create_directory_symlink(t / "a", t / "a/b/back");  // a/b/back -> a
    fs::create_directory_symlink(t / "a/b", t / "a/b/self");
    std::vector<fs::path> images, cbz;
    ASSERT_TRUE(collect_images_recursive(t.path(), images));
    ASSERT_TRUE(collect_cbz_recursive(t.path(), cbz));
    EXPECT_EQ(rel_sorted(t.path(), images), (std::vector<std::string>{"a/1.jpg"}));
    EXPECT_EQ(rel_sorted(t.path(), cbz), (std::vector<std::string>{"a/b/v.cbz"}));
}

TEST(Walk, LinkedFolderOutsideIsFollowed) {
    TempDir t;
    write_file(t / "elsewhere/p.jpg", "x");
    fs::create_directories(t / "root");
    fs::create_directory_symlink(t / "elsewhere", t / "root/linked");
    std::vector<fs::path> out;
    ASSERT_TRUE(collect_images_recursive(t / "root", out));
    EXPECT_EQ(rel_sorted(t / "root", out), (std::vector<std::string>{"linked/p.jpg"}));
}

// The text is the system's message followed by the error number: 2 for a missing root, 20 for a
// root that is a plain file.
TEST(Walk, ErrorsCarryTheIoText) {
    TempDir t;
    std::vector<fs::path> out;
    auto r = collect_images_recursive(t / "missing", out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    write_file(t / "file", "x");
    r = collect_cbz_recursive(t / "file", out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(Walk, UnreadableSubfolderFails) {
    // Permission bits don't stop root, so the walk would succeed and the test would have nothing
    // to check.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempDir t;
    write_file(t / "a.cbz", "x");
    write_file(t / "locked/b.cbz", "x");
    fs::permissions(t / "locked", fs::perms::none);
    std::vector<fs::path> out;
    auto r = collect_cbz_recursive(t.path(), out);
    // The permissions come back before the assertion, which returns from the test when it fails. A
    // locked folder that still holds a file can't be emptied by an ordinary user.
    fs::permissions(t / "locked", fs::perms::owner_all);
    // One unreadable subfolder fails the whole walk, although a.cbz beside it could be read.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}
