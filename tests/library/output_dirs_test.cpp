/*
 * Checks, mostly against small folder trees in temporary directories, how volume output is
 * recognised by name and found on disk. The name tests touch no files; the later ones rest on the
 * same rules, since generated folder names, volume markers and file extensions decide which
 * folders, files and format tags are reported. A tree is written first and then queried, and
 * separate cases get their own TempDir so that one cannot colour the next.
 */
#include "library/output_dirs.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace kavrel::library;
using kavrel::test::TempDir;
using kavrel::test::write_file;
namespace fs = std::filesystem;

namespace {
// Keeps the order of the paths, so comparing names also checks sorting without involving the
// changing temp path.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (auto& p : paths) out.push_back(p.filename().string());
    return out;
}
}  // namespace

TEST(OutputDirs, GeneratedNames) {
    // Case and outer blanks are ignored, but the inner gap must be exactly one space and the
    // suffix must match whole.
    for (const char* yes : {"Volumes CBZ ", "volumes cbr", "VOLUMES EPUB", "volumes pdf", "volumes", " volumes\t"})
        EXPECT_TRUE(is_volume_output_dir_name(yes)) << yes;
    for (const char* no : {"volumes  cbz", "volumes cbz2", "volume", "chapters"})
        EXPECT_FALSE(is_volume_output_dir_name(no)) << no;
    for (const char* yes : {"Volumes CBZ ", "optimized webp", "Optimized x", "Chapters", " chapters "})
        EXPECT_TRUE(is_generated_dir_name(yes)) << yes;
    // "optimized" needs a word after it: "optimized " is trimmed back to the bare word and fails,
    // while "chapters" counts on its own.
    for (const char* no : {"optimized", "optimized ", "chapter", "volumes  cbz", "volumes cbz2", "Ch 1"})
        EXPECT_FALSE(is_generated_dir_name(no)) << no;
}

TEST(OutputDirs, MarkerVolumeNum) {
    // A marker word needs a number that goes with it. Digits end at the dot, so "Volume 1.5" gives
    // 1; "Vol x3" still gives 3, but "vol01a" gives nothing. The dash in the last name shows that
    // a non-ASCII character may stand before the marker.
    struct Case {
        const char* name;
        std::optional<double> num;
    } cases[] = {{"Berserk v01.cbz", 1},     {"Vol. 3", 3},      {"Tome 12 - Chapter 5", 12},
                 {"v2 Vol 3", 3},            {"Volume 1.5", 1},  {"VOLUME2", 2},
                 {"t 07", 7},                {"[Group] Title - T05.pdf", 5}, {"V 3x", 3},
                 {"Vol x3", 3},              {"tomo_4", 4},      {"vol01a", std::nullopt},
                 {"vol x", std::nullopt},    {"Vol.", std::nullopt}, {"The Title", std::nullopt},
                 {"Tom 3", std::nullopt},    {"Volumes", std::nullopt}, {"Série—v9", 9}};
    for (auto& c : cases) EXPECT_EQ(marker_volume_num(c.name), c.num) << c.name;
}

TEST(OutputDirs, RootVolumeFormats) {
    TempDir t;
    // "A v1.cbz" and "A v2.CBZ" give one CBZ tag between them, and .zip and .txt give none.
    for (const char* f : {"A v1.cbz", "A v2.CBZ", "A v3.pdf", "A 4.cbz", "A v5.zip", "A v6.txt"}) write_file(t / f, "x");
    fs::create_directory(t / "B v7.epub");  // a folder is no volume file
    EXPECT_EQ(root_volume_formats(t.path()), (FormatTags{"CBZ", "PDF"}));
    EXPECT_TRUE(root_volume_formats(t / "missing").empty());
}

TEST(OutputDirs, OrganizedOutputDir) {
    {
        TempDir t;
        write_file(t / "volumes cbz/s v1.cbz", "x");
        write_file(t / "volumes epub/s v1.epub", "x");
        // Both folders hold volumes, so this pins which of the two is preferred.
        EXPECT_EQ(organized_output_dir(t.path()), t / "volumes cbz");
    }
    {
        TempDir t;
        // An empty "volumes cbz" is passed over in favour of a folder that has volumes.
        fs::create_directories(t / "volumes cbz");
        write_file(t / "volumes epub/s v1.epub", "x");
        EXPECT_EQ(organized_output_dir(t.path()), t / "volumes epub");
    }
    {
        TempDir t;
        write_file(t / "volumes cbz/notes.txt", "x");
        write_file(t / "Series v01.cbz", "x");
        // The text file does not make "volumes cbz" count, so the volume lying in the root makes
        // the root itself the answer.
        EXPECT_EQ(organized_output_dir(t.path()), t.path());
    }
    {
        TempDir t;
        write_file(t / "Volumes CBZ/s v1.cbz", "x");  // names are joined exactly as written
        write_file(t / "volumes/a.cbr", "x");
        EXPECT_EQ(organized_output_dir(t.path()), t / "volumes");
    }
    {
        TempDir t;
        write_file(t / "Ch 1/001.jpg", "x");
        // Loose chapters are not organized output, and a missing folder gives the same empty
        // answer instead of an error.
        EXPECT_EQ(organized_output_dir(t.path()), std::nullopt);
        EXPECT_EQ(organized_output_dir(t / "missing"), std::nullopt);
    }
}

TEST(OutputDirs, OrganizedOutputFormats) {
    TempDir t;
    // A folder named for one format counts for that format alone, so this PDF adds no tag. The
    // plain "volumes" folder adds both of its formats, and the root adds CBR.
    write_file(t / "volumes cbz/a.pdf", "x");
    write_file(t / "volumes/a.cbz", "x");
    write_file(t / "volumes/b.epub", "x");
    write_file(t / "volumes pdf/notes.txt", "x");
    write_file(t / "S v3.cbr", "x");
    EXPECT_EQ(organized_output_formats(t.path()), (FormatTags{"CBR", "CBZ", "EPUB"}));
}

TEST(OutputDirs, VolumeFiles) {
    TempDir t;
    for (const char* f : {"b.pdf", "A.cbz", "c.txt", "d.EPUB", "Éa.cbr", "e.cbr"}) write_file(t / f, "x");
    fs::create_directory(t / "x.cbz");
    fs::create_symlink(t / "b.pdf", t / "link.pdf");
    // Sorting ignores ASCII case and puts "É" after the ASCII names. The folder called x.cbz is
    // left out, while a link to a file is kept.
    EXPECT_EQ(names_of(volume_files(t.path())),
              (std::vector<std::string>{"A.cbz", "b.pdf", "d.EPUB", "e.cbr", "link.pdf", "Éa.cbr"}));
    EXPECT_TRUE(directory_has_volume_files(t.path()));
    EXPECT_FALSE(directory_has_volume_files(t / "b.pdf"));
    EXPECT_FALSE(directory_has_volume_files(t / "x.cbz"));
}

TEST(OutputDirs, VolumeFolders) {
    {
        TempDir t;
        write_file(t / "Vol 2/Ch 5/001.jpg", "x");
        write_file(t / "Vol 1/Ch 1/001.jpg", "x");
        write_file(t / "extras/notes.txt", "x");
        write_file(t / "volumes cbz/Ch 1/001.jpg", "x");
        write_file(t / "chapters/Ch 1/001.jpg", "x");
        write_file(t / ".cache/Ch 1/001.jpg", "x");
        // Generated and hidden folders are not candidates even with pages inside; "extras" is one
        // but has no chapter pages, which leaves two of three.
        auto v = volume_folders(t.path());
        ASSERT_TRUE(v);
        EXPECT_EQ(names_of(*v), (std::vector<std::string>{"Vol 1", "Vol 2"}));
    }
    {
        TempDir t;
        write_file(t / "Vol 1/Ch 1/001.jpg", "x");
        write_file(t / "b/notes.txt", "x");
        write_file(t / "c/Ch 1/readme", "x");
        // One of three candidates qualifies, which is too few; in the next case one of two is
        // enough.
        EXPECT_EQ(volume_folders(t.path()), std::nullopt);
    }
    {
        TempDir t;
        write_file(t / "Vol 1/Ch 1/a.cbz", "x");
        write_file(t / "other/x.txt", "x");
        auto v = volume_folders(t.path());
        ASSERT_TRUE(v);
        EXPECT_EQ(names_of(*v), (std::vector<std::string>{"Vol 1"}));
    }
    {
        TempDir t;
        write_file(t / "Vol 1/ch1.cbz", "x");                // files directly in a candidate do not count
        write_file(t / "Vol 2/optimized webp/001.jpg", "x");  // nor generated sub-folders
        write_file(t / "Vol 3/Ch 1/deep/001.jpg", "x");      // nor anything deeper
        EXPECT_EQ(volume_folders(t.path()), std::nullopt);
    }
    EXPECT_EQ(volume_folders("/nonexistent/kavrel"), std::nullopt);
}
