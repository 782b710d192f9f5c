/*
 * Writes archives through ZipWriter and checks them from outside: unzip tests them, zipinfo shows
 * their headers, ZipArchive reads them back and some checks look at the raw bytes. The writer
 * works on a descriptor the tests open and close themselves. An entry is either added in one call
 * or streamed with begin, write and end, and finish must come last, with no entry open. Further
 * tests cover raw copies, the switch to ZIP64 end records, and calls that must fail.
 */
#include "archive/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/zip_archive.h"
#include "archive/zip_fixture.h"
#include "support/temp_dir.h"

using namespace kavrel;
using namespace kavrel::archive;
using namespace kavrel::test;
namespace fs = std::filesystem;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Writes an archive through `body` into `path`, the way packers do: our own descriptor.
void write_with(const fs::path& path, const std::function<void(ZipWriter&)>& body) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT leaves only this helper, or only the lambda when it fires inside body; the
    // calling test goes on.
    ASSERT_GE(fd, 0);
    {
        // The inner scope destroys the writer while the descriptor is still open.
        ZipWriter w(fd);
        body(w);
        auto st = w.finish();
        EXPECT_TRUE(st) << st.error();
    }
    ::close(fd);
}

void expect_unzip_ok(const fs::path& path) {
    std::string out;
    EXPECT_EQ(run("unzip -t '" + path.string() + "'", &out), 0) << out;
}

std::string zipinfo(const fs::path& path) {
    std::string out;
    EXPECT_EQ(run("zipinfo -v '" + path.string() + "'", &out), 0) << out;
    return out;
}

// The search resumes one byte after a match, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t count_of(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(ZipWriter, StoredDeflatedAndFolderEntriesDatedNineteenEighty) {
    TempDir t;
    std::string big(300000, 'q');
    // Every seventh byte becomes a letter from a to w (0 gives a, 7 gives h, 28 gives f), so the
    // data compresses but is not one uniform run.
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 23);
    write_with(t / "a.zip", [&](ZipWriter& w) {
        ASSERT_TRUE(w.add("mimetype", bytes_of("application/epub+zip")));
        ASSERT_TRUE(w.add_directory("META-INF"));
        ASSERT_TRUE(w.add("META-INF/big.txt", bytes_of(big), ZipMethod::Deflate));
        // A deflated entry streamed in uneven pieces.
        ASSERT_TRUE(w.begin("piece/é.txt", ZipMethod::Deflate));
        // 300000 bytes make 24 full pieces and a last one of 3720, because substr stops at the end
        // of the text.
        for (std::size_t i = 0; i < big.size(); i += 12345)
            ASSERT_TRUE(w.write(bytes_of(std::string_view(big).substr(i, 12345))));
        ASSERT_TRUE(w.end());
        ASSERT_TRUE(w.add("empty", {}));
    });
    expect_unzip_ok(t / "a.zip");
    auto info = zipinfo(t / "a.zip");
    // The five entries are two files added stored, one folder, and two deflated files, which gives
    // the 3 stored and 2 deflated below. 1980 is the earliest year a DOS date can hold.
    EXPECT_EQ(count_of(info, "1980 Jan 1 00:00:00"), 5u) << info;
    EXPECT_EQ(count_of(info, "compression method:                             none (stored)"), 3u) << info;
    EXPECT_EQ(count_of(info, "compression method:                             deflated"), 2u) << info;
    EXPECT_EQ(count_of(info, "length of extra field:                          0 bytes"), 5u) << info;
    EXPECT_EQ(info.find("Zip64"), std::string::npos) << info;

    auto za = ZipArchive::open(t / "a.zip");
    ASSERT_TRUE(za) << za.error();
    ASSERT_EQ(za->entry_count(), 5u);
    EXPECT_EQ(za->name(0), "mimetype");
    // The folder was added without a slash; the writer appends the one that marks a directory
    // entry.
    EXPECT_EQ(za->name(1), "META-INF/");
    EXPECT_TRUE(za->is_dir(1));
    EXPECT_EQ(text_of(*za->read(2)), big);
    EXPECT_EQ(za->name(3), "piece/é.txt");
    EXPECT_EQ(text_of(*za->read(3)), big);
    EXPECT_EQ(za->read(4)->size(), 0u);
    // The EPUB rule: the first entry's data begins at byte 38, right after "mimetype".
    EXPECT_EQ(read_file(t / "a.zip").substr(30, 28), "mimetypeapplication/epub+zip");
}

TEST(ZipWriter, RawCopyKeepsDataTimeAndAttributesAlsoRenamed) {
    TempDir t;
    std::string page(50000, 'p');
    for (std::size_t i = 0; i < page.size(); i += 3) page[i] = char(i % 251);
    write_zip(t / "src.cbz", {{"ch/01.jpg", page, true}, {"ch/02.jpg", "stored bytes"}});
    // zip appends to the existing archive, so dated.txt becomes entry 2, and -X leaves out its
    // extra fields.
    ASSERT_EQ(run("touch -d '2021-03-04 05:06:08' '" + (t / "dated.txt").string() + "' && cd '" + t.path().string() +
                  "' && zip -q -X src.cbz dated.txt"),
              0);
    auto src = ZipArchive::open(t / "src.cbz");
    ASSERT_TRUE(src) << src.error();
    write_with(t / "out.zip", [&](ZipWriter& w) {
        ASSERT_TRUE(w.copy_raw(*src, 0, "001_0001_01.jpg"));
        ASSERT_TRUE(w.copy_raw(*src, 1));
        ASSERT_TRUE(w.copy_raw(*src, 2));
        ASSERT_TRUE(w.add("new.txt", bytes_of("fresh")));
    });
    expect_unzip_ok(t / "out.zip");
    auto out = ZipArchive::open(t / "out.zip");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->name(0), "001_0001_01.jpg");
    EXPECT_EQ(out->name(1), "ch/02.jpg");
    EXPECT_EQ(text_of(*out->read(0)), page);
    EXPECT_EQ(text_of(*out->read(1)), "stored bytes");
    // Only the three copied entries have the same index in both archives; new.txt is the fourth
    // and has no source.
    for (std::uint64_t i = 0; i < 3; ++i) {
        auto a = src->raw_info(i), b = out->raw_info(i);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->method, b->method) << i;
        EXPECT_EQ(a->crc, b->crc) << i;
        EXPECT_EQ(a->comp_size, b->comp_size) << i;
        EXPECT_EQ(a->dos_time, b->dos_time) << i;
        EXPECT_EQ(a->dos_date, b->dos_date) << i;
        EXPECT_EQ(a->made_by_os, b->made_by_os) << i;
        EXPECT_EQ(a->external_attrs, b->external_attrs) << i;
    }
    EXPECT_EQ(src->unix_mode(2), out->unix_mode(2));
    auto info = zipinfo(t / "out.zip");
    // DOS times count in steps of two seconds, so the even 08 comes through exactly.
    EXPECT_NE(info.find("2021 Mar 4 05:06:08"), std::string::npos) << info;
}

TEST(ZipWriter, ManyEntriesGetZip64EndRecordsOnlyThen) {
    TempDir t;
    // The end record counts entries in 16 bits and 65535 is the ZIP64 marker, so 65534 is the last
    // count that fits without it and 65536 cannot fit.
    for (std::size_t count : {std::size_t(65534), std::size_t(65536)}) {
        fs::path p = t / ("n" + std::to_string(count) + ".zip");
        write_with(p, [&](ZipWriter& w) {
            for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(w.add(std::to_string(i), bytes_of("x")));
        });
        expect_unzip_ok(p);
        auto za = ZipArchive::open(p);
        ASSERT_TRUE(za) << za.error();
        EXPECT_EQ(za->entry_count(), count);
        std::string raw = read_file(p);
        // PK 06 06 opens the ZIP64 end record. The entries hold only digits as names and "x" as
        // data, so neither can supply that signature.
        EXPECT_EQ(raw.find(std::string("PK\x06\x06", 4)) != std::string::npos, count >= 65535) << count;
    }
}

TEST(ZipWriter, MisuseAndWriteErrorsFail) {
    TempDir t;
    int fd = ::open((t / "x.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ZipWriter w(fd);
    ASSERT_TRUE(w.begin("a"));
    // While "a" is open, both add and finish are refused, but the refusals leave the writer
    // usable: end and then finish still succeed.
    EXPECT_FALSE(w.add("b", bytes_of("y")));
    EXPECT_FALSE(w.finish());
    ASSERT_TRUE(w.end());
    EXPECT_FALSE(w.end());
    ASSERT_TRUE(w.finish());
    EXPECT_FALSE(w.add("c", {}));
    ::close(fd);

    // The file exists from the first half of the test. Writing to a read-only descriptor fails
    // with EBADF, and add itself must report it, not just a later finish.
    int ro = ::open((t / "x.zip").c_str(), O_RDONLY | O_CLOEXEC);
    ZipWriter bad(ro);
    auto st = bad.add("d", bytes_of("z"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Bad file descriptor");
    ::close(ro);
}
