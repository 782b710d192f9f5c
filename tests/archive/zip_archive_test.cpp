/*
 * Checks ZIP archives along the path of opening one, finding an entry by index, then asking about
 * it or reading it whole or in pieces. Fixtures come from libzip, from the byte-by-byte writer for
 * Zstandard and hand-set flags, and from the command-line zip for encrypted and symbolic link
 * entries. Damage is made by editing stored bytes or writing a wrong checksum, and has to surface
 * as a "CRC error" from the read, not from opening the archive.
 */
#include "archive/zip_archive.h"

#include <gtest/gtest.h>

#include "archive/zip_fixture.h"
#include "support/temp_dir.h"

using namespace kavrel;
using namespace kavrel::archive;
using namespace kavrel::test;
namespace fs = std::filesystem;

namespace {
std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The index of the entry named `name`.
std::uint64_t index_of(const ZipArchive& za, std::string_view name) {
    for (std::uint64_t i = 0; i < za.entry_count(); ++i)
        if (za.name(i) == name) return i;
    // ADD_FAILURE marks the test failed but lets it run on, so callers still need some index; 0 is
    // returned.
    ADD_FAILURE() << "no entry " << name;
    return 0;
}
}  // namespace

TEST(ZipArchive, NamesInStoredOrderFoldersAndData) {
    TempDir t;
    std::string big(100000, 'z');
    // p1.jpg is the deflated one, so reading it back also covers decompression. The names are not
    // in sorted order, so the index checks below would catch sorting.
    write_zip(t / "a.cbz", {{"p2.jpg", "two"}, {"scans/"}, {"p1.jpg", big, true}, {"Thumbs.db", "x"}});
    auto za = ZipArchive::open(t / "a.cbz");
    ASSERT_TRUE(za) << za.error();
    ASSERT_EQ(za->entry_count(), 4u);
    EXPECT_EQ(za->name(0), "p2.jpg");
    EXPECT_EQ(za->name(1), "scans/");
    EXPECT_EQ(za->name(2), "p1.jpg");
    EXPECT_EQ(za->name(4), std::nullopt);
    EXPECT_TRUE(za->is_dir(1));
    EXPECT_FALSE(za->is_dir(0));
    EXPECT_TRUE(za->can_open(2));
    auto data = za->read(2);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(text_of(*data), big);
    EXPECT_EQ(text_of(*za->read(0)), "two");
    EXPECT_FALSE(za->read(9));
}

TEST(ZipArchive, OpenFailures) {
    TempDir t;
    write_file(t / "not.cbz", "this is no archive at all, just text that is long enough");
    auto r = ZipArchive::open(t / "not.cbz");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a zip archive");
    EXPECT_FALSE(ZipArchive::open(t / "missing.cbz"));
}

TEST(ZipArchive, CorruptDataFailsItsCrc) {
    TempDir t;
    write_zip(t / "a.zip", {{"a.jpg", "AAAAAAAAAAAAAAAA"}, {"b.jpg", "BBBBBBBBBBBBBBBB"}});
    std::string bytes = read_file(t / "a.zip");
    auto pos = bytes.find("AAAAAAAA");
    ASSERT_NE(pos, std::string::npos);
    // The entry is stored, so its data stands in the file as plain text. The recorded checksum is
    // left alone and no longer matches.
    bytes[pos + 3] = 'X';
    write_file(t / "a.zip", bytes);
    auto za = ZipArchive::open(t / "a.zip");
    ASSERT_TRUE(za);
    auto bad = za->read(0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "CRC error");
    EXPECT_EQ(text_of(*za->read(1)), "BBBBBBBBBBBBBBBB");
}

TEST(ZipArchive, EncryptedEntryCannotBeOpened) {
    TempDir t;
    write_file(t / "src/secret.jpg", "hidden");
    write_file(t / "src/open.jpg", "visible");
    // The second zip run adds to the archive the first one made, without a password, so one
    // archive holds both kinds.
    ASSERT_EQ(run("cd '" + (t / "src").string() + "' && zip -q -P pw ../e.zip secret.jpg && zip -q ../e.zip open.jpg"), 0);
    auto za = ZipArchive::open(t / "e.zip");
    ASSERT_TRUE(za) << za.error();
    auto secret = index_of(*za, "secret.jpg"), open = index_of(*za, "open.jpg");
    EXPECT_FALSE(za->can_open(secret));
    EXPECT_FALSE(za->read(secret));
    EXPECT_TRUE(za->can_open(open));
    EXPECT_EQ(text_of(*za->read(open)), "visible");
}

TEST(ZipArchive, SymbolicLinkEntry) {
    TempDir t;
    write_file(t / "src/p.jpg", "page");
    fs::create_symlink("p.jpg", t / "src/link.jpg");
    // -y stores the link itself; without it zip would follow the link and store a copy of the
    // page.
    ASSERT_EQ(run("cd '" + (t / "src").string() + "' && zip -q -y ../l.zip p.jpg link.jpg"), 0);
    auto za = ZipArchive::open(t / "l.zip");
    ASSERT_TRUE(za) << za.error();
    EXPECT_TRUE(za->is_symlink(index_of(*za, "link.jpg")));
    EXPECT_FALSE(za->is_symlink(index_of(*za, "p.jpg")));
    // 0170000 masks the file type: 0100644 & 0170000 = 0100000, a regular file. A missing mode
    // becomes 0 and fails.
    EXPECT_EQ(za->unix_mode(index_of(*za, "p.jpg")).value_or(0) & 0170000, 0100000u);
}

TEST(ZipArchive, ZstandardEntries) {
    TempDir t;
    std::string page(50000, 'q');
    page += "end";
    // Method 93 is the default, so a.jpg is Zstandard. c.jpg has a checksum with one bit flipped,
    // d.jpg only the encrypted flag over ordinary data, e.jpg a method that cannot be opened, and
    // link the mode of a symbolic link.
    write_raw_zip(t / "z.cbz", {{"a.jpg", page},
                                {"b.jpg", "stored", 0},
                                {"c.jpg", "bad", 93, 0, 0100644, true},
                                {"d.jpg", "locked", 93, 1},
                                {"e.jpg", "odd method", 97},
                                {"link", "a.jpg", 0, 0, 0120777}});
    auto za = ZipArchive::open(t / "z.cbz");
    ASSERT_TRUE(za) << za.error();
    ASSERT_EQ(za->entry_count(), 6u);
    EXPECT_TRUE(za->can_open(0));
    auto a = za->read(0);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(text_of(*a), page);
    EXPECT_EQ(text_of(*za->read(1)), "stored");
    auto c = za->read(2);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "CRC error");
    EXPECT_FALSE(za->can_open(3));
    EXPECT_FALSE(za->read(3));
    EXPECT_FALSE(za->can_open(4));
    EXPECT_FALSE(za->read(4));
    EXPECT_TRUE(za->is_symlink(5));
}

// Streamed in small pieces an entry gives what `read` gives, and a damaged one fails no later
// than the piece that holds its last byte.
TEST(ZipArchive, StreamedEntriesAreCheckedLikeWholeReads) {
    TempDir t;
    std::string page(50000, 'q');
    page += "end";
    write_raw_zip(t / "z.cbz", {{"a.jpg", page}, {"c.jpg", "bad data", 93, 0, 0100644, true}, {"e.jpg", ""}});
    write_zip(t / "d.zip", {{"p.jpg", page}, {"q.jpg", "AAAAAAAAAAAAAAAA"}});
    std::string damaged = read_file(t / "d.zip");
    damaged[damaged.find("AAAAAAAA") + 3] = 'X';
    write_file(t / "d.zip", damaged);
    struct Case {
        std::string archive;
        std::string entry;
        std::optional<std::string> text;  // none: fails with "CRC error"
    } cases[] = {
        {"z.cbz", "a.jpg", page}, {"z.cbz", "c.jpg", std::nullopt}, {"z.cbz", "e.jpg", ""},
        {"d.zip", "p.jpg", page}, {"d.zip", "q.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive + "/" + c.entry);
        auto za = ZipArchive::open(t / c.archive);
        ASSERT_TRUE(za) << za.error();
        auto entry = za->stream(index_of(*za, c.entry));
        ASSERT_TRUE(entry) << entry.error();
        std::string got;
        // The page is 50003 bytes, so it takes at least 65 reads: 64 * 777 = 49728 leaves 275. The
        // damaged entries are 8 and 16 bytes and fit in one piece.
        std::uint8_t piece[777];
        // Zero ends the loop at the end of the data and an error ends it too; n keeps which it
        // was.
        Result<std::size_t> n = 0;
        while ((n = entry->read(piece)) && *n > 0) got.append(reinterpret_cast<char*>(piece), *n);
        if (c.text) {
            ASSERT_TRUE(n) << n.error();
            EXPECT_EQ(entry->size(), c.text->size());
            EXPECT_EQ(got, *c.text);
        } else {
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error(), "CRC error");
            EXPECT_LT(got.size(), entry->size()) << "the last piece is withheld";
            EXPECT_FALSE(entry->read(piece)) << "and the stream stays failed";
        }
    }
}
