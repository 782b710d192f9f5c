/*
 * Builds small archives in a temporary folder, through fixtures and the zip command, and compares
 * read_zip_names with the names ZipArchive gives. A table says which archives the direct read must
 * answer; where it does, both lists must agree in content and order. Damaged or absent files must
 * be refused by both readers.
 */
#include "archive/zip_names.h"

#include <gtest/gtest.h>

#include "archive/zip_archive.h"
#include "archive/zip_fixture.h"
#include "support/temp_dir.h"

using namespace kavrel;
using namespace kavrel::archive;
using namespace kavrel::test;
namespace fs = std::filesystem;

namespace {

// A name that cannot be read becomes "?", so later names keep their index; a failed open fails the
// test and gives an empty list.
std::vector<std::string> libzip_names(const fs::path& p) {
    auto za = ZipArchive::open(p);
    EXPECT_TRUE(za) << p;
    std::vector<std::string> out;
    if (za)
        for (std::uint64_t i = 0; i < za->entry_count(); ++i) out.emplace_back(za->name(i).value_or("?"));
    return out;
}

std::vector<std::string> fast_names(const ZipNames& names) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names.name(i));
    return out;
}

}  // namespace

// Wherever the direct read answers, it answers what libzip does; it declines what libzip would
// read differently (a CP437 name it converts, several end records it weighs, ZIP64).
TEST(ZipNames, SameNamesAsLibzipOrNone) {
    TempDir t;
    write_zip(t / "libzip.cbz", {{"Ürün 1/p1.jpg"}, {"scans/"}, {"b.jpg", std::string(5000, 'x'), true}});
    write_file(t / "src/Ch 1/001.jpg", "a");
    write_file(t / "src/Ch 2/001.jpg", "b");
    ASSERT_EQ(run("cd '" + (t / "src").string() + "' && zip -q -r ../infozip.zip 'Ch 1' 'Ch 2' && "
                  "echo 'a comment' | zip -q -z ../infozip.zip"),
              0);
    write_raw_zip(t / "unflagged-utf8.cbz", {{"章/1.jpg", "x", 0}, {"2.jpg", "y", 0}});
    write_raw_zip(t / "empty-name.cbz", {{"", "x", 0}, {"a.jpg", "y", 0}});
    // 0x81 is ü in CP437. The literal is split because "be" would otherwise be read as further hex
    // digits of the escape.
    write_raw_zip(t / "cp437.cbz", {{"\x81" "ber/1.jpg", "x", 0}});
    // 0x800 is the ZIP flag that declares a name UTF-8, yet the byte 0xff never occurs in UTF-8.
    write_raw_zip(t / "flagged-not-utf8.cbz", {{"\xff.jpg", "x", 0, 0x800}});
    write_raw_zip(t / "control.cbz", {{"a\x01.jpg", "x", 0}});
    write_raw_zip(t / "end-record-in-data.cbz", {{"a.jpg", std::string("PK\x05\x06", 4) + std::string(30, '\0'), 0}});
    ASSERT_EQ(run("cd '" + (t / "src").string() + "' && zip -q -fz -r ../zip64.zip 'Ch 1'"), 0);

    struct Case {
        const char* file;
        bool answered;
    } cases[] = {
        {"libzip.cbz", true},   {"infozip.zip", true},           {"unflagged-utf8.cbz", true},
        {"empty-name.cbz", true}, {"cp437.cbz", false},          {"flagged-not-utf8.cbz", false},
        {"control.cbz", false}, {"end-record-in-data.cbz", false}, {"zip64.zip", false},
    };
    for (const auto& c : cases) {
        auto got = read_zip_names(t / c.file);
        EXPECT_EQ(got.has_value(), c.answered) << c.file;
        if (got) {
            EXPECT_EQ(fast_names(*got), libzip_names(t / c.file)) << c.file;
        }
    }
    EXPECT_EQ(libzip_names(t / "cp437.cbz"), (std::vector<std::string>{"über/1.jpg"}));

    // Not archives, or cut short: none, and libzip refuses them too.
    write_file(t / "short.cbz", "PK");
    write_file(t / "text.cbz", std::string(100, 'a'));
    auto whole = read_file(t / "libzip.cbz");
    // An end record without a comment takes 22 bytes, so cutting 30 removes it whole, with the
    // tail of the central directory.
    write_file(t / "truncated.cbz", whole.substr(0, whole.size() - 30));
    for (const char* f : {"short.cbz", "text.cbz", "truncated.cbz", "missing.cbz"}) {
        EXPECT_FALSE(read_zip_names(t / f)) << f;
        EXPECT_FALSE(ZipArchive::open(t / f)) << f;
    }
}
