/*
 * Checks archive reading end to end on archives the tests make themselves, plus one RAR fixture on
 * disk. RAR bytes come from the in-process writer, while 7z, tar and zip files come from
 * command-line tools run in a temporary folder, so those tools must be installed. Most tests hand
 * a path and a format to `walk`, which steps a reader to its end or first failure and returns what
 * it got as plain values to compare. The skip test drives the reader by hand, because `walk` reads
 * each file entry it meets.
 */
#include "archive/archive_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <utility>

#include "archive/libarchive_reader.h"
#include "archive/rar4_writer.h"
#include "support/temp_dir.h"

namespace kavrel::archive {
namespace {

namespace fs = std::filesystem;
using test::RarEntry;
using test::TempDir;
using test::write_file;

// Outcome of one pass. A failed `next` leaves Error in `last`; a failed `read_entry` leaves Entry
// there and sets `read_failed`, so tests of damaged input accept either sign.
struct Walk {
    std::vector<std::pair<std::string, std::string>> entries;  // name, data ("<dir>" for folders)
    // Starting at Error makes a default Walk, as returned when the archive does not open, look
    // like a failed pass and not a finished one.
    ArchiveReader::Step last = ArchiveReader::Step::Error;
    bool read_failed = false;
};

Walk walk(ArchiveReader& reader) {
    Walk w;
    for (;;) {
        w.last = reader.next();
        if (w.last != ArchiveReader::Step::Entry) return w;
        if (reader.entry_is_dir()) {
            w.entries.emplace_back(reader.entry_name(), "<dir>");
            continue;
        }
        // Folders have already been passed by, so only file entries are read. An entry joins the
        // list after its whole data has arrived; one that fails leaves no name behind.
        auto data = reader.read_entry();
        if (!data) {
            w.read_failed = true;
            return w;
        }
        w.entries.emplace_back(reader.entry_name(), std::string(data->begin(), data->end()));
    }
}

Walk walk(const fs::path& path, ArchiveFormat format) {
    auto reader = open_archive_reader(path, format);
    if (!reader) return {};
    return walk(**reader);
}

// Single quotes keep a path with spaces one shell word; the path itself must hold no single quote.
std::string shell_quote(const fs::path& p) { return fmt::format("'{}'", p.string()); }

TEST(ArchiveFormatForPath, ExtensionMapThenTarNames) {
    struct Case {
        const char* name;
        std::optional<ArchiveFormat> want;
    };
    // Letter case does not matter. x.gz alone is refused though x.tar.gz is a tar, and x.cbz.part
    // shows that an archive extension must come last. A bare .tar has no extension in
    // std::filesystem terms.
    const Case cases[] = {
        {"x.CBZ", ArchiveFormat::Zip},       {"x.zip", ArchiveFormat::Zip},
        {"x.7Z", ArchiveFormat::SevenZip},   {"x.cbr", ArchiveFormat::Rar},
        {"dir/x.RAR", ArchiveFormat::Rar},   {"x.tar", ArchiveFormat::Tar},
        {"x.tar.gz", ArchiveFormat::Tar},    {"x.TGZ", ArchiveFormat::Tar},
        {"x.tar.zst", ArchiveFormat::Tar},   {"x.txt", std::nullopt},
        {"x.gz", std::nullopt},              {"noext", std::nullopt},
        {".tar", std::nullopt},              {"x.\xff", std::nullopt},
        {"x.cbz.part", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_format_for_path(c.name), c.want) << c.name;
}

TEST(ArchiveReader, StoredRar4SolidOrNot) {
    TempDir dir;
    std::vector<RarEntry> entries = {{"ch1", "", true}, {"ch1/p1.jpg", "first page"},
                                     {"ch1/p2.png", std::string(100000, 'x')}, {"notes.txt", "n"}};
    for (bool solid : {false, true}) {
        fs::path p = dir / (solid ? "solid.cbr" : "plain.cbr");
        // The solid flag changes header bits only; the data is stored either way, so both rounds
        // expect the same entries.
        write_file(p, test::rar4_archive(entries, {.solid = solid}));
        Walk w = walk(p, ArchiveFormat::Rar);
        EXPECT_EQ(w.last, ArchiveReader::Step::End) << p;
        // unarr passes over folder entries.
        ASSERT_EQ(w.entries.size(), 3u) << p;
        EXPECT_EQ(w.entries[0].first, "ch1/p1.jpg");
        EXPECT_EQ(w.entries[0].second, "first page");
        EXPECT_EQ(w.entries[1].second, std::string(100000, 'x'));
        EXPECT_EQ(w.entries[2].first, "notes.txt");
    }
}

TEST(ArchiveReader, RealSolidRar4IsReadThroughUnarr) {
    fs::path fixture = KAVREL_SOURCE_DIR "/../shared/fixtures/rar/solid-png-jpg.rar";
    if (!fs::exists(fixture)) GTEST_SKIP() << "fixture missing: " << fixture;

    Walk w = walk(fixture, ArchiveFormat::Rar);
    EXPECT_EQ(w.last, ArchiveReader::Step::End);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[0].first, "testfile.png");
    EXPECT_EQ(w.entries[0].second.size(), 87u);
    EXPECT_EQ(w.entries[0].second.substr(1, 3), "PNG");
    EXPECT_EQ(w.entries[1].first, "testfile.jpg");
    EXPECT_EQ(w.entries[1].second.size(), 220u);

    // Why solid archives take the other road: libarchive stops at the second entry's data.
    auto file = open_regular_file(fixture);
    ASSERT_TRUE(file.has_value());
    auto la = open_libarchive_reader(std::move(*file), fixture, ArchiveFormat::Rar);
    ASSERT_TRUE(la.has_value());
    Walk refused = walk(**la);
    EXPECT_TRUE(refused.read_failed || refused.last == ArchiveReader::Step::Error);
    EXPECT_LT(refused.entries.size(), 2u);
}

TEST(ArchiveReader, ChecksumMismatchFailsTheRead) {
    TempDir dir;
    for (bool solid : {false, true}) {
        std::string bytes = test::rar4_archive({{"a.jpg", "good data"}, {"b.jpg", "will be bad"}},
                                               {.solid = solid});
        // The writer has already put the CRC32 of the old data in the header. Changing one byte in
        // place keeps the sizes and offsets valid, so only the data check can fail.
        bytes[bytes.find("will be bad")] = 'W';
        fs::path p = dir / (solid ? "solid.rar" : "plain.rar");
        write_file(p, bytes);
        Walk w = walk(p, ArchiveFormat::Rar);
        EXPECT_TRUE(w.read_failed) << p;
        ASSERT_EQ(w.entries.size(), 1u) << p;
        EXPECT_EQ(w.entries[0].second, "good data");
    }
}

TEST(ArchiveReader, TruncatedArchivesEndInErrorAfterTheEntriesPassed) {
    TempDir dir;
    for (bool solid : {false, true}) {
        std::string b = test::rar4_archive(
            {{"a.jpg", std::string(5000, 'a')}, {"b.jpg", std::string(5000, 'b')}}, {.solid = solid});
        fs::path p = dir / (solid ? "solid.rar" : "plain.rar");
        // The end block takes 7 of the 3000 bytes cut, so b.jpg loses 2993 and keeps 2007 of its
        // 5000, while a.jpg stays whole.
        write_file(p, b.substr(0, b.size() - 3000));
        Walk w = walk(p, ArchiveFormat::Rar);
        ASSERT_GE(w.entries.size(), 1u) << p;
        EXPECT_EQ(w.entries[0].second, std::string(5000, 'a'));
        EXPECT_TRUE(w.read_failed || w.last == ArchiveReader::Step::Error) << p;
    }

    // A tar cut inside its second member.
    write_file(dir / "src/one.jpg", std::string(3000, '1'));
    write_file(dir / "src/two.jpg", std::string(30000, '2'));
    ASSERT_EQ(test::run("cd " + shell_quote(dir / "src") + " && tar cf ../t.tar one.jpg two.jpg"), 0);
    // With 512-byte tar blocks, one.jpg takes 512 + 3072 bytes and the header of two.jpg another
    // 512, so its data starts at 4096 and 5904 of its 30000 bytes are left.
    fs::resize_file(dir / "t.tar", 10000);
    Walk t = walk(dir / "t.tar", ArchiveFormat::Tar);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_TRUE(t.read_failed || t.last == ArchiveReader::Step::Error);
}

TEST(ArchiveReader, SevenZipTarAndZipWithFoldersAndUnicodeNames) {
    TempDir dir;
    write_file(dir / "src/Kapitel 1/Seite ü 01.jpg", "one");
    write_file(dir / "src/Kapitel 1/02.png", "two");
    std::string src = shell_quote(dir / "src");
    ASSERT_EQ(test::run("cd " + src + " && 7zz a -bso0 -bsp0 ../a.7z . >/dev/null"), 0);
    ASSERT_EQ(test::run("cd " + src + " && tar czf ../a.tar.gz *"), 0);
    ASSERT_EQ(test::run("cd " + src + " && zip -qr ../a.cbr ."), 0);

    for (auto [file, format] : {std::pair{"a.7z", ArchiveFormat::SevenZip},
                                std::pair{"a.tar.gz", ArchiveFormat::Tar},
                                std::pair{"a.cbr", ArchiveFormat::Zip}}) {
        Walk w = walk(dir / file, format);
        EXPECT_EQ(w.last, ArchiveReader::Step::End) << file;
        std::map<std::string, std::string> got;
        for (auto& [name, data] : w.entries) {
            // Tools may store a folder as ./Kapitel 1/ or Kapitel 1/; both become Kapitel 1, so
            // one set of expectations serves the three archives.
            std::string n = name.starts_with("./") ? name.substr(2) : name;
            if (n.ends_with('/')) n.pop_back();
            got[n] = data;
        }
        // operator[] makes an empty string for a name that is absent, so a lost entry shows as a
        // failed comparison.
        EXPECT_EQ(got["Kapitel 1"], "<dir>") << file;
        EXPECT_EQ(got["Kapitel 1/Seite ü 01.jpg"], "one") << file;
        EXPECT_EQ(got["Kapitel 1/02.png"], "two") << file;
    }

    // The wrong format for the bytes does not open, or walks nothing.
    Walk wrong = walk(dir / "a.7z", ArchiveFormat::Rar);
    EXPECT_TRUE(wrong.entries.empty());
    EXPECT_FALSE(open_archive_reader(dir / "missing.7z", ArchiveFormat::SevenZip).has_value());
}

TEST(ArchiveReader, SevenZipEntryReadAfterASkippedOne) {
    // libarchive 3.6 loses its place in this archive when the first entry is skipped unread.
    TempDir dir;
    // A fixed seed gives the same bytes on each run. Random data hardly compresses, so the packed
    // entries stay near 256 KiB each.
    std::mt19937 rng(7);
    std::string noise_a(262144, '\0'), noise_b(262144, '\0');
    for (auto& c : noise_a) c = char(rng());
    for (auto& c : noise_b) c = char(rng());
    write_file(dir / "src/a.txt", noise_a);
    write_file(dir / "src/b.jpg", noise_b);
    ASSERT_EQ(test::run("cd " + shell_quote(dir / "src") + " && 7zz a -bso0 -bsp0 -mx=1 ../n.7z a.txt b.jpg >/dev/null"), 0);

    auto reader = open_archive_reader(dir / "n.7z", ArchiveFormat::SevenZip);
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ((*reader)->next(), ArchiveReader::Step::Entry);
    EXPECT_EQ((*reader)->entry_name(), "a.txt");
    ASSERT_TRUE((*reader)->skip_entry().has_value());
    ASSERT_EQ((*reader)->next(), ArchiveReader::Step::Entry);
    auto data = (*reader)->read_entry();
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_EQ(std::string(data->begin(), data->end()), noise_b);
    EXPECT_EQ((*reader)->next(), ArchiveReader::Step::End);
}

}  // namespace
}  // namespace kavrel::archive
