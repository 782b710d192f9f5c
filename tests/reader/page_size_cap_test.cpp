// Decompression bombs: an entry that declares or inflates to more than the page size limit is an
// unreadable page, found out without reading past the limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "archive/page_size_cap.h"
#include "archive/zip_archive.h"
#include "reader/archive_cache.h"
#include "reader/child_run.h"
#include "reader/page_loc.h"
#include "reader/reader_scheme.h"
#include "support/temp_dir.h"

namespace kavrel::reader {
namespace {

namespace fs = std::filesystem;
using archive::MAX_PAGE_BYTES;
using library::Chapter;
using library::ChapterKind;
using test::TempDir;
using test::work_rss;

constexpr std::uint64_t BOMB_BYTES = 1ull << 30;  // four times the limit

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A sparse file of zeros, so that making the bomb costs no disk space.
void zeros(const fs::path& file) { sh(fmt::format("truncate -s {} '{}'", BOMB_BYTES, file.string())); }

void put(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Makes both the local header and the central directory claim a small size, so that only the
// inflated bytes can tell.
void understate_sizes(const fs::path& zip) {
    std::ifstream in(zip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    put(bytes, 22, 1000);
    auto central = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    put(bytes, central + 24, 1000);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
}

Chapter archive_chapter(const fs::path& p) { return Chapter{1.0, "c", p, std::nullopt, false, false, ChapterKind::Archive}; }


TEST(PageSizeCap, ZipBombIsRefusedWithoutReadingItWhole) {
    TempDir dir;
    auto series = dir / "Series";
    fs::create_directories(series);
    zeros(dir / "001.jpg");
    sh(fmt::format("cd '{}' && zip -q -1 '{}' 001.jpg", dir.path().string(), (series / "declared.cbz").string()));
    fs::remove(dir / "001.jpg");
    fs::copy_file(series / "declared.cbz", dir / "understated.cbz");
    understate_sizes(dir / "understated.cbz");

    struct Case {
        fs::path archive;
        std::uint64_t max_rss;
    };
    // The declared size is refused before a byte is inflated; an understated one is inflated up
    // to the limit and no further.
    const Case cases[] = {{series / "declared.cbz", 64ull << 20}, {dir / "understated.cbz", 2 * MAX_PAGE_BYTES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive.filename().string());
        auto za = archive::ZipArchive::open(c.archive);
        ASSERT_TRUE(za.has_value());
        int code = -1;
        auto rss = work_rss(
            [&] {
                auto chapter = archive_chapter(c.archive);
                auto locs = chapter_page_locs(chapter);
                if (locs.size() != 1) return 2;
                if (read_page_loc(chapter, locs[0])) return 3;
                if (page_dims(chapter, locs[0])) return 4;
                return 0;
            },
            code);
        EXPECT_EQ(code, 0);
        EXPECT_LT(rss, c.max_rss);
        auto direct = za->read(0);
        ASSERT_FALSE(direct.has_value());
        EXPECT_EQ(direct.error(), archive::PAGE_TOO_LARGE);
    }

    // Through the scheme, the page and the chapter thumbnail are both missing, not the raw bomb.
    std::string page_url = reader_asset_url(series.string(), 0, 0);
    int code = -1;
    auto rss = work_rss(
        [&] {
            auto page = reader_scheme_response(SchemeRequest{page_url, "GET", {}});
            auto thumb = reader_scheme_response(SchemeRequest{page_url + chapter_thumb_suffix(), "GET", {}});
            return page.status == 404 && thumb.status == 404 && thumb.body.empty() ? 0 : 1;
        },
        code);
    EXPECT_EQ(code, 0);
    EXPECT_LT(rss, 64ull << 20);
}

TEST(PageSizeCap, SevenZipBombFailsItsPageAndTheExtraction) {
    TempDir dir;
    auto src = dir / "src";
    fs::create_directories(src);
    for (int i = 1; i <= 3; ++i) std::ofstream(src / fmt::format("00{}.jpg", i)) << "page " << i;
    zeros(src / "004.jpg");
    auto archive = dir / "bomb.7z";
    sh(fmt::format("cd '{}' && 7zz a -bd -bso0 -mx1 '{}' 001.jpg 002.jpg 003.jpg 004.jpg", src.string(),
                   archive.string()));
    fs::remove_all(src);

    int code = -1;
    auto rss = work_rss(
        [&] {
            archive_cache::init(dir / "cache");
            auto chapter = archive_chapter(archive);
            auto locs = chapter_page_locs(chapter);
            if (locs.size() != 4) return 2;
            // The first pages are streamed and unharmed; the bomb, read through the extraction
            // cache, is unreadable and leaves no extraction behind.
            auto first = read_page_loc(chapter, locs[0]);
            if (!first || std::string(first->bytes.begin(), first->bytes.end()) != "page 1") return 3;
            if (read_page_loc(chapter, locs[3])) return 4;
            std::error_code ec;
            if (fs::directory_iterator(dir / "cache/archives", ec) != fs::directory_iterator()) return 5;
            return 0;
        },
        code);
    EXPECT_EQ(code, 0);
    EXPECT_LT(rss, 64ull << 20);
}

}  // namespace
}  // namespace kavrel::reader
