/*
 * Checks how reader addresses are built, parsed and answered. The folder path travels as strict
 * base64url inside a lenient query, and the flags tp and t choose between a stored page, a page
 * thumbnail and a chapter thumbnail. Most tests send an address straight to reader_scheme_response
 * over a two-chapter series on disk, then recompute cache keys to see what was kept. Epoch, scheme
 * base and thumbnail folder are shared by the whole process, so tests that change the first two
 * put them back and the fixture empties the third.
 */
#include <gtest/gtest.h>

#include "lib/base64url.h"
#include "library/listing_cache.h"
#include "page_edit/page_edit.h"
#include "reader/reader_scheme.h"
#include "reader/thumbs.h"
#include "reader/thumbs_fixture.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using reader::ReaderQuery;
using test::text_of;
using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(Base64Url, EncodesWithoutPaddingAndDecodesStrictly) {
    // One byte fills two characters and two bytes fill three, with no "=" added. The last case
    // passes its length because the NUL byte would otherwise end the string early.
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {">>>", "Pj4-"}, {"???", "Pz8_"},
        {"/mnt/Séries", "L21udC9Tw6lyaWVz"}, {std::string("\xFF\xFE\0", 3), "__4A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
        EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
    }
    // Besides padding, foreign characters and the standard alphabet, this refuses impossible
    // lengths ("Z" holds only six bits) and spare bits that are not zero: "Zg" is "f", while "Zh"
    // has the same first eight bits but a 1 after them.
    for (const char* bad : {"Zg==", "Zm8=", "Zg=", "Pj4+", "Pz8/", "Zh", "Zm9", "Z", "Zm9vY", "Zm 9v", "Zm9v\n",
                            "Zm9v%3D", "Zm.v"})
        EXPECT_FALSE(base64url_decode(bad)) << bad;
}

// The defaults are what an empty query parses to, so a case names only the fields its query
// changes.
ReaderQuery q(std::string p = "", std::uint64_t c = 0, std::uint64_t pg = 0, bool tp = false, bool t = false,
              std::string v = "") {
    return {std::move(p), c, pg, tp, t, std::move(v)};
}

TEST(ReaderQuery, GrammarOfTheQuery) {
    // A number is decimal digits with an optional "+"; anything else gives 0, as does a value over
    // 64 bits: 18446744073709551615 is kept, one more becomes 0. Nothing is percent-decoded, so
    // "1%32" is not 12 but no number at all.
    struct Case {
        std::string uri;
        // The flags differ: tp is set by exactly "1" and stays set, while t is set by every value
        // here except "0", even an empty one or "00".
        ReaderQuery want;
    } cases[] = {
        {"reader://localhost/", q()},
        {"reader://localhost/?", q()},
        {"reader://localhost/?p=QUJD&c=3&pg=4", q("QUJD", 3, 4)},
        {"reader://localhost/some/path?c=+3&pg=+0", q("", 3, 0)},
        {"reader://localhost/?c=-1&pg=x", q()},
        {"reader://localhost/?c=&pg=+", q()},
        {"reader://localhost/?c=123456789012345678901&pg=18446744073709551615", q("", 0, 18446744073709551615ull)},
        {"reader://localhost/?c=18446744073709551616", q()},
        {"reader://localhost/?c=1&c=2&p=a&p=b", q("b", 2)},
        {"reader://localhost/?junk&c=5&=7&pg", q("", 5)},
        {"reader://localhost/?C=5&P=x&PG=2&e=99", q()},
        {"reader://localhost/?c=1%32", q()},
        {"reader://localhost/?p=a+b%2F", q("a+b%2F")},
        {"reader://localhost/?v=%20x&v=a=b", q("", 0, 0, false, false, "a=b")},
        {"reader://localhost/?v=%20x", q("", 0, 0, false, false, "%20x")},
        {"reader://localhost/?tp=1", q("", 0, 0, true)},
        {"reader://localhost/?tp=1&tp=0", q("", 0, 0, true)},    // only "1" changes it
        {"reader://localhost/?tp=true&tp=01", q()},
        {"reader://localhost/?t=2", q("", 0, 0, false, true)},
        {"reader://localhost/?t=", q("", 0, 0, false, true)},
        {"reader://localhost/?t=00", q("", 0, 0, false, true)},
        {"reader://localhost/?t=2&t=0", q()},                     // the last one wins
        {"reader://localhost/?t=0&t=x", q("", 0, 0, false, true)},
        {"reader://localhost/?tp=1&t=2", q("", 0, 0, true, true)},
        {"http://127.0.0.1:9/scheme/reader/?c=7", q("", 7)},
    };
    for (const auto& c : cases) EXPECT_EQ(reader::parse_reader_query(c.uri), c.want) << c.uri;
}

TEST(ReaderAssetUrl, CarriesTheEpochOnlyWhenSet) {
    page_edit::EDIT_EPOCH.store(0);
    EXPECT_EQ(reader::reader_asset_url("/mnt/Séries", 2, 5), "reader://localhost/?p=L21udC9Tw6lyaWVz&c=2&pg=5");
    // Zero means no epoch and leaves "e" out; any edit that sets it changes every address built
    // afterwards, so a copy cached under the old address is not reused.
    page_edit::EDIT_EPOCH.store(1700000000123);
    EXPECT_EQ(reader::reader_asset_url("/mnt/Séries", 0, 0), "reader://localhost/?p=L21udC9Tw6lyaWVz&e=1700000000123&c=0&pg=0");
    page_edit::EDIT_EPOCH.store(0);
    set_scheme_base("reader", "http://127.0.0.1:9/scheme/reader/");
    EXPECT_EQ(reader::reader_asset_url("/a", 1, 1) + reader::chapter_thumb_suffix(),
              "http://127.0.0.1:9/scheme/reader/?p=L2E&c=1&pg=1&t=2");
    // The version is appended as given, which fits the parser, since that does not decode it
    // either.
    EXPECT_EQ(reader::page_thumb_suffix("%20"), "&tp=1&v=%20");
    set_scheme_base("reader", "reader://localhost/");
}

// A series of two chapters: "Chapter 1" with three pages, "Chapter 2" with two, the last damaged.
struct SchemeSeries : ::testing::Test {
    test::TempDir dir;
    fs::path series = dir / "My Series";
    // Indexed by chapter, then page, and kept in memory so answers can be compared byte for byte.
    // The damaged page starts with a PNG signature but has no image behind it, so it can be served
    // but not scaled.
    std::vector<std::vector<test::PageFile>> pages = {
        {test::jpeg("001.jpg", 1000, 1500), test::jpeg("002.jpg", 1500, 1000), test::jpeg("003.jpg", 700, 700)},
        {{"001.png", test::encoded_picture(800, 1200, ".png")}, {"002.png", "\x89PNG\r\n\x1A\n damaged"}},
    };
    fs::path thumbs_dir;

    void SetUp() override {
        thumbs_dir = test::fresh_thumbs_dir();
        test::make_series(series, {{"Chapter 1", pages[0]}, {"Chapter 2", pages[1]}});
    }
    std::string p() const { return base64url_encode(series.string()); }
    SchemeResponse get(const std::string& query) const {
        return reader::reader_scheme_response({"reader://localhost/?" + query, "GET", {}});
    }
    // The rest is glued directly to p, so it must be empty or start with "&".
    SchemeResponse get_series(const std::string& rest) const { return get("p=" + p() + rest); }
};

// The empty header list matters too: a failed answer carries no cache lifetime.
void expect_not_found(const SchemeResponse& r, const std::string& what) {
    EXPECT_EQ(r.status, 404) << what;
    EXPECT_TRUE(r.headers.empty()) << what;
    EXPECT_TRUE(r.body.empty()) << what;
}

// Comparing vectors makes the order of the headers part of the check.
Headers headers(const char* type, const char* lifetime) {
    return {{"Content-Type", type}, {"Cache-Control", lifetime}, {"Access-Control-Allow-Origin", "*"}};
}

TEST_F(SchemeSeries, PageBytesAsStoredWithClampedIndices) {
    // Clamping works from what the parser returns: 9 becomes the last chapter, 1, while "-1" and
    // "x" are no numbers and so mean 0. "tp=2" and "t=0" set no flag and still give the stored
    // page.
    struct Case {
        std::string rest;
        int chapter, page;
    } cases[] = {
        {"&c=0&pg=0", 0, 0}, {"&c=0&pg=2", 0, 2}, {"&c=0&pg=99", 0, 2}, {"&c=1&pg=0", 1, 0},
        {"&c=+1&pg=+1", 1, 1}, {"&c=9&pg=0", 1, 0}, {"&c=-1&pg=1", 0, 1}, {"&c=x", 0, 0},
        {"&c=123456789012345678901", 0, 0}, {"", 0, 0}, {"&junk&c=1", 1, 0}, {"&tp=0&t=0&c=1", 1, 0},
        {"&tp=2&pg=1", 0, 1}, {"&e=5&c=1&pg=1", 1, 1},
    };
    for (const auto& c : cases) {
        auto r = get_series(c.rest);
        ASSERT_EQ(r.status, 200) << c.rest;
        const auto& page = pages[c.chapter][c.page];
        EXPECT_EQ(text_of(r.body), page.bytes) << c.rest;  // the damaged page too, unchanged
        EXPECT_EQ(r.headers, headers(c.chapter == 0 ? "image/jpeg" : "image/png", "max-age=600")) << c.rest;
    }
    EXPECT_TRUE(test::files_in(thumbs_dir).empty());  // pages are never kept
}

TEST_F(SchemeSeries, PageThumbnailsFitTheirBoxAndKeepTheRawVersionInTheKey) {
    auto r = get_series("&tp=1&c=0&pg=1&v=%20a");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers, headers("image/jpeg", "max-age=86400"));
    auto id = test::identify_bytes(text_of(r.body));
    // The page is 1500x1000; scaled by 240/1500 it becomes 240x160.
    EXPECT_EQ(id.width, 240);
    EXPECT_EQ(id.height, 160);
    EXPECT_EQ(id.quality, 80);
    // The key takes "%20a" undecoded. Finding the sent bytes under it shows that the thumbnail was
    // stored and under which version.
    auto stored = thumbs::cache_path(thumbs::page_thumb_key(series.string(), 0, 1, "%20a"));
    EXPECT_EQ(test::read_file(*stored), text_of(r.body));

    // Past the last page: the last page; past the last chapter: nothing, even with t set.
    auto last = get_series("&tp=1&t=2&c=0&pg=50");
    ASSERT_EQ(last.status, 200);
    // With both flags set tp decides: the square page comes out 240 wide, not at the 360 of a
    // chapter thumbnail.
    EXPECT_EQ(test::identify_bytes(text_of(last.body)).width, 240);
    EXPECT_EQ(test::identify_bytes(text_of(last.body)).height, 240);
    expect_not_found(get_series("&tp=1&c=2"), "page thumbnail past the chapters");
}

TEST_F(SchemeSeries, ChapterThumbnailsClampTheChapterAndUseItsFirstPage) {
    for (const std::string rest : {"&t=2", "&t=", "&t=00", "&t=2&c=1", "&c=7&t=1"}) {
        auto r = get_series(rest);
        ASSERT_EQ(r.status, 200) << rest;
        EXPECT_EQ(r.headers, headers("image/jpeg", "max-age=86400")) << rest;
        auto id = test::identify_bytes(text_of(r.body));
        // Both first pages have the same shape, so one size fits all cases: 1000x1500 times 0.36
        // and 800x1200 times 0.45 are each 360x540.
        EXPECT_EQ(id.width, 360) << rest;
        EXPECT_EQ(id.height, 540) << rest;
    }
    // The folder's newest time and entry count are part of the key, so a series that changes gets
    // new thumbnails without the old files being removed.
    auto sig = library::dir_stat(series);
    // Keys carry the index as asked, not as clamped.
    for (std::uint64_t c : {0, 1, 7})
        EXPECT_TRUE(fs::exists(*thumbs::cache_path(
            thumbs::chapter_thumb_key(series.string(), c, sig.newest_mtime, sig.entry_count))))
            << c;
}

TEST_F(SchemeSeries, DamagedPageThumbnailIsThePageItselfAndNotStored) {
    // The same address twice, so that the second request would show a copy kept by the first. The
    // page goes out unscaled under its own type, but with the lifetime of a thumbnail.
    for (const std::string rest : {"&tp=1&c=1&pg=1", "&tp=1&c=1&pg=1"}) {
        auto r = get_series(rest);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(text_of(r.body), pages[1][1].bytes);
        EXPECT_EQ(r.headers, headers("image/png", "max-age=86400"));
    }
    EXPECT_TRUE(test::files_in(thumbs_dir).empty());
}

TEST_F(SchemeSeries, AddressesThatNameNoSeriesAreNotFound) {
    std::string padded = base64url_encode(series.string());
    while (padded.size() % 4) padded += '=';
    std::string file = base64url_encode((series / "Chapter 1/001.jpg").string());
    // The folder exists and holds a good page, so only the byte that is not UTF-8 can be the
    // reason for the 404.
    fs::path not_utf8 = dir / "bad\xFF";
    fs::create_directories(not_utf8 / "Chapter 1");
    test::write_file(not_utf8 / "Chapter 1/001.jpg", pages[0][0].bytes);
    fs::path empty = dir / "Empty";
    fs::create_directories(empty);

    struct Case {
        std::string what, uri;
    } cases[] = {
        {"no query", "reader://localhost/"},
        {"empty p", "reader://localhost/?p=&c=0"},
        {"no p", "reader://localhost/?c=0&pg=0"},
        {"a file", "reader://localhost/?p=" + file},
        {"a missing folder", "reader://localhost/?p=" + base64url_encode((dir / "nope").string())},
        {"not UTF-8", "reader://localhost/?p=" + base64url_encode(not_utf8.string())},
        {"not Base64", "reader://localhost/?p=%2Fmnt"},
        {"a series without chapters", "reader://localhost/?p=" + base64url_encode(empty.string())},
        {"no chapters, chapter thumbnail", "reader://localhost/?t=2&p=" + base64url_encode(empty.string())},
        {"no chapters, page thumbnail", "reader://localhost/?tp=1&p=" + base64url_encode(empty.string())},
    };
    // Padding exists only if the path's length is not a multiple of three, and that depends on the
    // temporary folder. Otherwise the text would equal the valid p, so the case is used only when
    // it differs.
    if (padded != p()) cases[0] = {"padded", "reader://localhost/?p=" + padded};
    for (const auto& c : cases) expect_not_found(reader::reader_scheme_response({c.uri, "GET", {}}), c.what);
    EXPECT_TRUE(test::files_in(thumbs_dir).empty());
}

TEST(ReaderScheme, PaddingAndTheStandardAlphabetAreRefused) {
    // Folder names chosen so the path's encoding needs padding and holds "-" or "_".
    test::TempDir dir;
    test::fresh_thumbs_dir();
    fs::path series;
    std::string p;
    // Whether ">" and "?" encode to "-" or "_" depends on their offset in the path, which varies
    // with the temporary folder; several names and lengths are tried until one fits.
    for (std::string name : {"s>", "s>>", "s?", "s??", "t>>>", "t???", "u>?>?", "v?>?"}) {
        auto candidate = dir / name;
        auto encoded = base64url_encode(candidate.string());
        if (encoded.size() % 4 != 0 && encoded.find_first_of("-_") != std::string::npos) {
            series = candidate;
            p = encoded;
            break;
        }
    }
    // Without a fitting name the refusals below would prove nothing, so the test fails here.
    ASSERT_FALSE(p.empty());
    test::make_series(series, {{"Chapter 1", {test::jpeg("1.jpg", 30, 40)}}});
    auto get = [](const std::string& encoded) {
        return reader::reader_scheme_response({"reader://localhost/?p=" + encoded, "GET", {}});
    };
    // Shows that the address loads as encoded; the later refusals then come from the altered text
    // alone.
    EXPECT_EQ(get(p).status, 200);
    std::string padded = p;
    while (padded.size() % 4) padded += '=';
    expect_not_found(get(padded), "padded");
    std::string standard = p;
    for (char& ch : standard) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
    expect_not_found(get(standard), "standard alphabet");
    // Leftover bits in the last character.
    std::string loose = p;
    // "B" is 000001 and "C" 000010, so either one sets a bit among the two or four left over after
    // the last whole byte.
    loose.back() = loose.back() == 'B' ? 'C' : 'B';
    if (base64url_decode(loose)) GTEST_SKIP() << "the last character carries no spare bits";
    expect_not_found(get(loose), "spare bits set");
}

TEST_F(SchemeSeries, PrimedCoverIsAHit) {
    thumbs::prime_series_covers({series.string()});
    auto sig = library::dir_stat(series);
    auto stored = thumbs::cache_path(thumbs::chapter_thumb_key(series.string(), 0, sig.newest_mtime, sig.entry_count));
    ASSERT_TRUE(fs::exists(*stored));
    std::string primed = test::read_file(*stored);
    // The page changes without the series folder changing: a hit never reads it.
    test::write_file(series / "Chapter 1/001.jpg", "no longer an image");
    auto r = get_series("&c=0&pg=0&t=2");
    ASSERT_EQ(r.status, 200);
    // On a miss the overwritten page would be read and could not give these bytes, so equality
    // proves that priming and the request use the same key.
    EXPECT_EQ(text_of(r.body), primed);
    EXPECT_EQ(r.headers, headers("image/jpeg", "max-age=86400"));
}

TEST_F(SchemeSeries, PrimingSkipsWhatIsNoSeries) {
    fs::path empty = dir / "Empty";
    fs::create_directories(empty);
    // A missing folder, one without chapters, a file and an empty path: each is passed over
    // without an exception or a stored file.
    thumbs::prime_series_covers({(dir / "missing").string(), empty.string(), (series / "Chapter 1/001.jpg").string(), ""});
    EXPECT_TRUE(test::files_in(thumbs_dir).empty());
    thumbs::prime_series_covers({});
}

TEST_F(SchemeSeries, RemotePageImages) {
    auto cover = thumbs::remote_page_image(series, 0, 0, 300, 450);
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->mime, "image/jpeg");
    auto id = test::identify_bytes(text_of(cover->bytes));
    EXPECT_EQ(id.width, 300);
    EXPECT_EQ(id.height, 450);
    auto page = thumbs::remote_page_image(series, 0, 9, 720, 1080);  // clamped to the last page
    ASSERT_TRUE(page);
    // Page 9 becomes page 2, which is 700x700. It is enlarged to the box width of 720, and its
    // height follows the shape instead of filling 1080.
    EXPECT_EQ(test::identify_bytes(text_of(page->bytes)).width, 720);
    EXPECT_EQ(test::identify_bytes(text_of(page->bytes)).height, 720);
    auto sig = library::dir_stat(series);
    page_edit::EDIT_EPOCH.store(0);
    // The key holds page 9 as requested, not the clamped 2.
    EXPECT_TRUE(fs::exists(*thumbs::cache_path(
        thumbs::remote_key(720, series.string(), 0, 9, sig.newest_mtime, sig.entry_count, 0))));
    // Only the page is clamped here; a chapter past the end gives no image.
    EXPECT_FALSE(thumbs::remote_page_image(series, 2, 0, 300, 450));
    EXPECT_FALSE(thumbs::remote_page_image(dir / "missing", 0, 0, 300, 450));
}

}  // namespace
}  // namespace kavrel
