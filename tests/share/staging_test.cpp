/*
 * Checks how the items of a send are made ready on disk. prepare passes plain files through with
 * their size measured and packs folders into a staging folder at root/id; pack_folder writes one
 * such archive, and clear_stale_staging empties the root. The archives are read back with unzip
 * and zipinfo, so they have to satisfy a reader other than the code that wrote them. Each test
 * builds its own temporary folders and shares no state with the others.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "share/send.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;
using kavrel::test::run;
using kavrel::test::TempDir;
using kavrel::test::write_file;

// The size is not set here, so a size found in prepare's result was measured there.
SendItem item_at(const fs::path& p, std::string name, std::string kind = "chapter") {
    SendItem item;
    item.path = p;
    item.series = "S";
    item.kind = std::move(kind);
    item.name = std::move(name);
    return item;
}

// lstat reports a link itself and not its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky, so a comparison with 0600 is exact.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A failing command is reported without ending the test, and the caller still compares whatever
// output there was.
std::string out_of(const std::string& command) {
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << command;
    return out;
}

TEST(ShareStaging, FoldersArePackedByPositionIntoAPrivateFolderFilesAreMeasured) {
    TempDir dir, cache;
    write_file(dir / "Vol 01.cbz", "seven b");
    write_file(dir / "a" / "Ch 5" / "1.jpg", "one");
    write_file(dir / "b" / "Ch 5" / "1.jpg", "two");
    // Both folders want the name "Ch 5.cbz" and would overwrite each other in one staging folder.
    // The position in the whole list goes in front to keep them apart; the volume takes position
    // 0, so the folders become 1 and 2.
    std::vector<SendItem> items = {item_at(dir / "Vol 01.cbz", "Vol 01.cbz", "volume"),
                                   item_at(dir / "a" / "Ch 5", "Ch 5.cbz"), item_at(dir / "b" / "Ch 5", "Ch 5.cbz")};
    const auto root = cache / "share-staging";
    auto prepared = prepare(root, "0011223344556677", items);
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_EQ(prepared->staging, root / "0011223344556677");
    const auto& out = prepared->items;
    ASSERT_EQ(out.size(), 3u);
    // A plain file is not copied into staging: its path stays the original one.
    EXPECT_EQ(out[0].path, dir / "Vol 01.cbz");
    EXPECT_EQ(out[0].size, 7u);
    EXPECT_EQ(out[1].path, *prepared->staging / "1-Ch 5.cbz");
    EXPECT_EQ(out[2].path, *prepared->staging / "2-Ch 5.cbz");
    // The position is in the path only; the item's name stays without it. The size is that of the
    // packed archive, not of the pages.
    for (const auto& i : {out[1], out[2]}) {
        EXPECT_EQ(i.name, "Ch 5.cbz");
        EXPECT_EQ(i.size, fs::file_size(i.path));
        EXPECT_EQ(mode_of(i.path), 0600u);
        EXPECT_EQ(run(fmt::format("unzip -tq '{}' >/dev/null", i.path.string())), 0);
    }
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(*prepared->staging), 0700u);
    // Both archives hold a "1.jpg", so only the content tells whether position 2 was packed from
    // folder b.
    EXPECT_EQ(out_of(fmt::format("unzip -p '{}'", out[2].path.string())), "two");

    // A send of files only makes no staging folder.
    auto files = prepare(root, "8899aabbccddeeff", {items[0]});
    ASSERT_TRUE(files);
    EXPECT_FALSE(files->staging);
    EXPECT_FALSE(fs::exists(root / "8899aabbccddeeff"));

    // The staging folder of the first prepare is still there, so this has something to remove; the
    // root itself is kept.
    clear_stale_staging(root);
    EXPECT_TRUE(fs::exists(root));
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(ShareStaging, PackingKeepsPagesAndComicInfoSortedByLowerCaseStoredAndDated1980) {
    TempDir dir;
    const auto ch = dir / "Ch";
    // The names cover both sides of the filter: the hidden file and the text file are left out,
    // while upper-case extensions and COMICINFO.XML are kept.
    for (auto name : {"10.jpg", "2.jpg", ".hidden.jpg", "notes.txt", "COMICINFO.XML", "b.PNG", "A.webp"})
        write_file(ch / name, fmt::format("data of {}", name));
    // Packing does not descend, so this page must be missing from the listing.
    write_file(ch / "sub" / "3.jpg", "nested");
    // A link to a page counts as a page and is packed under its own name.
    fs::create_symlink(ch / "2.jpg", ch / "link.jpg");
    const auto target = dir / "out.cbz";
    ASSERT_TRUE(pack_folder(ch, target));
    // Sorting by lower case puts b.PNG before COMICINFO.XML; plain byte order would put the
    // capital C first. Numbers are compared as text, so 10.jpg comes before 2.jpg.
    EXPECT_EQ(out_of(fmt::format("zipinfo -1 '{}'", target.string())),
              "10.jpg\n2.jpg\nA.webp\nb.PNG\nCOMICINFO.XML\nlink.jpg\n");
    const auto verbose = out_of(fmt::format("zipinfo -v '{}'", target.string()));
    // Counting, instead of looking for one match, catches a single entry that is compressed or
    // dated differently: all six must match. 1980 is the earliest year a zip entry's date can
    // hold.
    std::size_t stored = 0, dated = 0;
    std::istringstream lines(verbose);
    for (std::string line; std::getline(lines, line);) {
        stored += line.find("compression method:") != std::string::npos && line.ends_with("none (stored)");
        dated += line.find("1980 Jan 1 00:00:00") != std::string::npos;
    }
    EXPECT_EQ(stored, 6u) << verbose;
    EXPECT_EQ(dated, 6u) << verbose;
    EXPECT_EQ(run(fmt::format("unzip -tq '{}' >/dev/null", target.string())), 0);

    // No page at all still gives a valid, empty archive.
    fs::create_directories(dir / "empty");
    ASSERT_TRUE(pack_folder(dir / "empty", dir / "empty.cbz"));
    // An archive without entries consists of the end-of-central-directory record alone, which is
    // 22 bytes when it has no comment.
    EXPECT_EQ(fs::file_size(dir / "empty.cbz"), 22u);
}

TEST(ShareStaging, PreparationErrorsNameTheItem) {
    TempDir dir, cache;
    write_file(dir / "..." / "1.jpg", "x");
    write_file(dir / ". . ." / "1.jpg", "x");
    write_file(dir / "ok.cbz", "x");
    struct Case {
        SendItem item;
        std::string message;
    };
    // ok.cbz exists, so the second case can fail only because of its name.
    const std::vector<Case> cases = {
        {item_at(dir / "gone.cbz", "gone.cbz", "volume"),
         "“gone.cbz” is no longer on disk. Re-scan the series, then pick it again."},
        {item_at(dir / "ok.cbz", ".. .."), "Bad file name: .. .."},
    };
    for (const auto& c : cases) {
        auto r = prepare(cache / "st", "id", {c.item});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
    // A folder whose name cleans to nothing is staged as "chapter".
    auto dots = prepare(cache / "st", "id", {item_at(dir / "ok.cbz", "ok.cbz"), item_at(dir / "...", "....cbz")});
    ASSERT_TRUE(dots) << dots.error();
    // The name "....cbz" is "..." plus the extension. Its stem cleans to nothing and is replaced,
    // and the 1 is the folder's position behind ok.cbz.
    EXPECT_EQ(dots->items[1].path.filename(), "1-chapter.cbz");
    EXPECT_EQ(dots->items[1].name, "chapter.cbz");
    // Dots and spaces alone clean to nothing too, not to "." (which the receiver could not place).
    auto spaced = prepare(cache / "st2", "id", {item_at(dir / ". . .", ". . ..cbz")});
    ASSERT_TRUE(spaced) << spaced.error();
    EXPECT_EQ(spaced->items[0].name, "chapter.cbz");

    // A pack that cannot be written fails with the pages message (a folder stands where the
    // staged file should go: root would read any locked folder).
    write_file(dir / "Locked Ch" / "1.jpg", "x");
    // This also creates the staging folder id2 beforehand, so prepare has to accept an existing
    // folder and fails only at the archive.
    fs::create_directories(cache / "st" / "id2" / "0-Locked Ch.cbz");
    auto locked = prepare(cache / "st", "id2", {item_at(dir / "Locked Ch", "Locked Ch.cbz")});
    ASSERT_FALSE(locked);
    // The message names the folder, without the ".cbz" of the item's name.
    EXPECT_EQ(locked.error(), "Couldn't read the pages of “Locked Ch”. Re-scan the series, then send it again.");
}

TEST(ShareStaging, AStagingFolderThatIsALinkIsRefused) {
    TempDir dir, elsewhere;
    write_file(dir / "Ch" / "1.jpg", "x");
    fs::create_directories(dir / "root");
    // Takes the place of the staging folder root/id, so anything packed through it would end up in
    // elsewhere.
    fs::create_directory_symlink(elsewhere.path(), dir / "root" / "id");
    auto r = prepare(dir / "root", "id", {item_at(dir / "Ch", "Ch.cbz")});
    EXPECT_FALSE(r);
    // The refusal has to come before the first write, or something would have been left behind the
    // link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace kavrel::share
