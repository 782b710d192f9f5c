// The page locations of a ZIP archive are found once per archive version, however many pages are
// asked for and however many requests come at once.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "archive/zip_fixture.h"
#include "library/archive_open_counter.h"
#include "reader/page_loc.h"
#include "reader/zip_pages.h"
#include "support/temp_dir.h"

namespace kavrel::reader {
namespace {

namespace fs = std::filesystem;
using library::Chapter;
using library::ChapterKind;

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(ZipPages, ALargeArchiveIsLocatedOnceAndRelocatedWhenItChanges) {
    test::TempDir dir;
    auto archive = dir / "big" / "big.cbz";
    constexpr int ENTRIES = 100'000;
    std::vector<test::ZipItem> items;
    items.reserve(ENTRIES);
    for (int i = 0; i < ENTRIES; ++i) items.push_back({fmt::format("p{:06}.jpg", i), fmt::format("page {}", i)});
    test::write_zip(archive, items);
    Chapter chapter{1.0, "c", archive, std::nullopt, false, false, ChapterKind::Archive};

    test::OpenCounter opens({archive.parent_path()});
    ASSERT_TRUE(opens.ok());
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            for (int k = 0; k < 5; ++k) {
                std::size_t index = std::size_t(t * 9973 + k * 101) % ENTRIES;
                auto page = chapter_page(chapter, index);
                if (!page || page->page_count != ENTRIES || text(page->bytes) != fmt::format("page {}", index))
                    ++wrong;
            }
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(opens.take(".cbz"), 1u) << "40 page requests from 8 threads";

    // Another version of the archive is located afresh.
    test::write_zip(archive, {{"a.jpg", "new"}, {"b.jpg", "pages"}});
    auto page = chapter_page(chapter, 1);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->page_count, 2u);
    EXPECT_EQ(text(page->bytes), "pages");
    EXPECT_EQ(opens.take(".cbz"), 2u);  // written once by the test, then opened once
}

}  // namespace
}  // namespace kavrel::reader

namespace kavrel::reader {
namespace {

// The bytes a stored entry's file range points at; the descriptor is closed.
std::optional<std::string> range_bytes(const std::optional<zip_pages::FileRange>& range) {
    if (!range) return std::nullopt;
    std::string out(range->length, '\0');
    const auto n = ::pread(range->fd, out.data(), out.size(), off_t(range->offset));
    ::close(range->fd);
    if (n != ssize_t(out.size())) return "short read";
    return out;
}

// Stored entries are handed out as ranges of the archive file, with their bytes checked; any
// other entry, or one whose bytes do not match, is left to the ordinary read.
TEST(ZipPages, StoredEntriesAreRangesOfTheArchiveFile) {
    kavrel::test::TempDir dir;
    const std::string page(70'000, 'p');
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> write;
        std::vector<std::optional<std::string>> wanted;  // by entry index
    };
    const std::vector<Case> cases{
        {"libzip, stored and deflated",
         [&](const fs::path& p) {
             kavrel::test::write_zip(p, {{"a.jpg", page}, {"b.jpg", page, true}, {"c.jpg", "c"}});
         },
         {page, std::nullopt, "c"}},
        {"zip64 records and an archive comment",
         [&](const fs::path& p) {
             kavrel::test::write_file(dir / "x.jpg", page);
             kavrel::test::write_file(dir / "y.jpg", "y");
             ASSERT_EQ(kavrel::test::run(fmt::format("cd '{}' && echo note | zip -q -0 -fz -z '{}' x.jpg y.jpg",
                                                     dir.path().string(), p.string())),
                       0);
         },
         {page, "y"}},
        {"encrypted flag and damaged bytes",
         [&](const fs::path& p) {
             kavrel::test::write_raw_zip(p, {{"e.jpg", "secret", 0, 1},
                                             {"d.jpg", "damaged", 0, 0, 0100644, true},
                                             {"f.jpg", "fine", 0}});
         },
         {std::nullopt, std::nullopt, "fine"}},
    };
    for (const auto& c : cases) {
        const auto path = dir / (c.name + ".cbz");
        c.write(path);
        for (std::size_t i = 0; i < c.wanted.size(); ++i)
            EXPECT_EQ(range_bytes(zip_pages::stored_entry(path, i)), c.wanted[i]) << c.name << " #" << i;
        EXPECT_FALSE(zip_pages::stored_entry(path, c.wanted.size())) << c.name << ": past the end";
    }
    // A new version of the archive is read again.
    const auto path = dir / "changing.cbz";
    kavrel::test::write_zip(path, {{"a.jpg", "first"}});
    EXPECT_EQ(range_bytes(zip_pages::stored_entry(path, 0)), "first");
    kavrel::test::write_zip(path, {{"zz.jpg", "x"}, {"a.jpg", "second version"}});
    EXPECT_EQ(range_bytes(zip_pages::stored_entry(path, 1)), "second version");
    kavrel::test::write_file(path, "not a zip archive at all");
    EXPECT_FALSE(zip_pages::stored_entry(path, 0));
}

}  // namespace
}  // namespace kavrel::reader
