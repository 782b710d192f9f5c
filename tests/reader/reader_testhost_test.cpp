// The reader through the test host: addresses built under the host's base load over HTTP.
#include <gtest/gtest.h>

#include "reader/thumbs_fixture.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// Follows an address from the command that returns it to the bytes it loads, with the host as a
// separate process that has its own folders and port.
TEST(ReaderThroughTesthost, PageAndCoverAddressesLoad) {
    test::TempDir dir;
    auto series = dir / "Series";
    auto page = test::jpeg("001.jpg", 900, 1350);
    test::make_series(series, {{"Chapter 1", {page, test::jpeg("002.jpg", 900, 1350)}}});
    test::TesthostProcess host;
    std::string base = "http://127.0.0.1:" + std::to_string(host.port());

    auto answer = host.call("reader_page", Json{{"path", series.string()}, {"chapterIndex", 0}, {"pageIndex", 0}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::string src = Json::parse(answer.body)["src"];
    // Checked before the base is cut off below, since the host's get takes only the path and
    // query.
    ASSERT_TRUE(src.starts_with(base + "/scheme/reader/?p=")) << src;
    auto got = host.get(src.substr(base.size()));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content_type, "image/jpeg");
    EXPECT_EQ(got.body, page.bytes);

    auto urls = host.call("series_thumb_urls", Json{{"paths", {series.string()}}}.dump());
    ASSERT_EQ(urls.status, 200) << urls.body;
    std::string cover_url = Json::parse(urls.body)[0];
    ASSERT_TRUE(cover_url.starts_with(base + "/scheme/reader/?p=")) << cover_url;
    auto cover = host.get(cover_url.substr(base.size()));
    ASSERT_EQ(cover.status, 200);
    EXPECT_EQ(cover.content_type, "image/jpeg");
    auto id = test::identify_bytes(cover.body);
    // 900x1350 times 0.4 is 360x540.
    EXPECT_EQ(id.width, 360);
    EXPECT_EQ(id.height, 540);
    EXPECT_EQ(id.quality, 80);
    // Kept in the host's thumbnail folder under its cache directory.
    auto stored = test::files_in(host.home() / "cache/com.kavrel.desktop/thumbs");
    // Exactly one file: the cover was kept, the full page requested before it was not.
    ASSERT_EQ(stored.size(), 1u);
    // 64 characters of name plus the four of ".jpg" make 68.
    EXPECT_TRUE(stored[0].ends_with(".jpg") && stored[0].size() == 68) << stored[0];

    auto missing = host.get("/scheme/reader/?p=bm9wZQ&c=0");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());

    ASSERT_EQ(host.call("set_thumb_cache_limit", R"({"mb": 50})").status, 200);
    auto stats = host.call("thumb_cache_stats");
    ASSERT_EQ(stats.status, 200);
    // Asking for 50 succeeds, yet the limit reads 100 afterwards. The single small cover is less
    // than a megabyte and shows as 0.
    EXPECT_EQ(Json::parse(stats.body), (Json{{"limit_mb", 100}, {"used_mb", 0}}));
}

}  // namespace
}  // namespace kavrel
