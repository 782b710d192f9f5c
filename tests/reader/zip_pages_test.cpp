// The page locations of a ZIP archive are found once per archive version, however many pages are
// asked for and however many requests come at once.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <thread>

#include "archive/zip_fixture.h"
#include "library/archive_open_counter.h"
#include "reader/page_loc.h"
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
