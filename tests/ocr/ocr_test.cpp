// Text boxes of a page: the recognition seam without and with a recogniser, the answer cache,
// the JSON form, and the command through the test host.
#include <gtest/gtest.h>

#include "lib/edit_epoch.h"
#include "ocr/ocr.h"
#include "support/testhost_process.h"
#include "translate/page_fixture.h"

namespace kavrel::ocr {
namespace {

using kavrel::test::SeriesFixture;
using kavrel::test::TesthostProcess;

// Views the bytes without copying, so the string must outlive the span. A temporary is fine within
// the same full expression, as in the read_page call on broken bytes below.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(OcrReadPage, WithoutRecogniserDecodesThenRefuses) {
    // The recogniser is shared by the whole process, so one left by another test is cleared first.
    set_recognizer({});
    SeriesFixture f;
    auto decodable = read_page(span_of(f.talk), false, "ja");
    EXPECT_EQ(decodable.error(), NO_RECOGNISER);
    EXPECT_EQ(LANG, "en");
    // Decoding comes before the recogniser is looked for: the error is about the image although no
    // recogniser is set either.
    auto broken = read_page(span_of(std::string("not an image at all")), false, "ja");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("decode: ")) << broken.error();
    EXPECT_EQ(LANG, "en");
}

TEST(OcrReadPage, RecogniserSeesTheLanguageAndThePixels) {
    std::string seen;
    bool rtl = false;
    // The lambda refers to locals of this test, so it has to be taken out again before the test
    // returns; a later read would otherwise call it with dangling references.
    set_recognizer([&](const PageInput& page) -> Result<std::vector<Bubble>> {
        // Copied during the call, because LANG holds the requested language just while the page is
        // read and is back at "en" afterwards.
        seen = LANG;
        rtl = page.rtl;
        EXPECT_EQ(page.rgb.bands(), 3);
        EXPECT_EQ(page.grey.bands(), 1);
        return fail("nothing here");
    });
    SeriesFixture f;
    EXPECT_EQ(read_page(span_of(f.talk), true, "ja").error(), "nothing here");
    EXPECT_EQ(seen, "ja");
    EXPECT_TRUE(rtl);
    EXPECT_EQ(LANG, "en");
    set_recognizer({});
}

TEST(OcrPageImpl, CacheKeysAndMisses) {
    SeriesFixture f;
    std::atomic<int> calls{0};
    // The counter shows whether an answer came from the recogniser or from the cache.
    set_recognizer(f.recognizer(calls));
    const std::string series = f.series.string();

    auto first = ocr_page_impl(series, 0, 0, false, "en");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[1].text, "Where is Ann?");
    EXPECT_EQ(ocr_page_impl(series, 0, 0, false, "en").value().size(), 2u);
    EXPECT_EQ(calls, 1);
    // Direction and language are keys of their own.
    ASSERT_TRUE(ocr_page_impl(series, 0, 0, true, "en"));
    ASSERT_TRUE(ocr_page_impl(series, 0, 0, false, "ja"));
    // One call for the first request, one for the other direction and one for "ja"; the repeated
    // request added none.
    EXPECT_EQ(calls, 3);
    // Past the end: the last page, kept under the index asked for.
    const std::uint64_t epoch = page_edit::EDIT_EPOCH.load();
    auto last = ocr_page_impl(series, 0, 99, false, "en");
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->empty());
    // An empty list is a proper answer and is cached like one with bubbles.
    EXPECT_TRUE(cached(cache_key(series, 0, 99, epoch, false, "en")).has_value());
    EXPECT_EQ(ocr_page_impl(series, 1, 0, false, "en").value().at(0).text, "Bye.");
    EXPECT_EQ(ocr_page_impl(series, 2, 0, false, "en").error(), "chapter not found");

    // Answered from the cache once the chapter is gone; a new edit epoch asks again.
    std::filesystem::remove_all(f.series);
    const int before = calls;
    EXPECT_EQ(ocr_page_impl(series, 0, 0, false, "en").value().size(), 2u);
    EXPECT_EQ(calls, before);
    // The old entry no longer matches the key, so the folder is read again and found missing.
    page_edit::EDIT_EPOCH.store(epoch + 1000);
    EXPECT_EQ(ocr_page_impl(series, 0, 0, false, "en").error(), "chapter not found");
    page_edit::EDIT_EPOCH.store(epoch);
    set_recognizer({});
}

TEST(OcrPageImpl, FailuresAreNotCached) {
    SeriesFixture f;
    int calls = 0;
    set_recognizer([&](const PageInput&) -> Result<std::vector<Bubble>> {
        ++calls;
        return fail("busy");
    });
    EXPECT_EQ(ocr_page_impl(f.series.string(), 0, 0, false, "en").error(), "busy");
    EXPECT_EQ(ocr_page_impl(f.series.string(), 0, 0, false, "en").error(), "busy");
    // The second request reached the recogniser again. A cached failure would have left the count
    // at 1 and outlived its cause.
    EXPECT_EQ(calls, 2);
    set_recognizer({});
}

TEST(OcrCache, TheEntryPastTheLimitEmptiesIt) {
    Bubble x;
    x.text = "x";
    const std::vector<Bubble> one{x};
    // Other tests of this process may have stored entries: fill until the cache empties itself,
    // which leaves it holding just the entry that emptied it.
    store("probe", one);
    int filled = 0;
    while (cached("probe")) store(fmt::format("fill|{}", filled++), one);
    // The counter has already moved on when the loop ends, so the entry that emptied the cache is
    // one lower.
    const std::string first = fmt::format("fill|{}", filled - 1);
    // One entry is present, so CACHE_LIMIT - 1 more bring the cache exactly to its limit, which
    // still keeps everything. With a limit of 3 that would be the first entry, "limit|1" and
    // "limit|2".
    for (std::size_t i = 1; i < CACHE_LIMIT; ++i) store(fmt::format("limit|{}", i), one);
    EXPECT_TRUE(cached(first));
    EXPECT_TRUE(cached(fmt::format("limit|{}", CACHE_LIMIT - 1)));
    store("limit|last", one);
    EXPECT_FALSE(cached(first));
    EXPECT_FALSE(cached(fmt::format("limit|{}", CACHE_LIMIT - 1)));
    EXPECT_EQ(cached("limit|last").value().at(0).text, "x");
    // Storing under a known key replaces the value. The empty list comes back as a cached answer,
    // not as a miss.
    store("limit|last", {});
    EXPECT_TRUE(cached("limit|last").value().empty());
}

TEST(OcrBubble, JsonForm) {
    Bubble plain;
    plain.text = "Hi";
    plain.x = 0.5;
    plain.y = 0.25;
    plain.w = 0.125;
    plain.h = 1;
    // The line height and caps are filled in to show that they stay out of the JSON.
    plain.line_h = 0.1;
    plain.caps = true;
    // Compared as text, so the key order counts too. The height was set from the integer 1 but is
    // held as a double and prints as 1.0.
    EXPECT_EQ(Json(plain).dump(), R"({"text":"Hi","x":0.5,"y":0.25,"w":0.125,"h":1.0})");
    plain.outline = std::array<double, 4>{1, 2, 3, 4};
    EXPECT_EQ(Json(plain).dump(), R"({"text":"Hi","x":0.5,"y":0.25,"w":0.125,"h":1.0,"outline":[1.0,2.0,3.0,4.0]})");
}

TEST(OcrPageCommand, ThroughTheTestHost) {
    SeriesFixture f;
    // A PNG signature followed by junk: it is taken for a page and then fails to decode. The
    // chapter gets index 2.
    kavrel::test::write_file(f.series / "Chapter 3" / "001.png", "\x89PNG\r\n\x1a\n broken");
    const Json talk = {{"path", f.series.string()}, {"chapterIndex", 0}, {"pageIndex", 0}, {"rtl", false}};
    {
        TesthostProcess host;
        auto a = host.call("ocr_page", talk.dump());
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.body, NO_RECOGNISER);
        Json broken = talk;
        broken["chapterIndex"] = 2;
        a = host.call("ocr_page", broken.dump());
        EXPECT_TRUE(a.body.starts_with("decode: ")) << a.body;
        Json no_rtl = talk;
        // The direction is required, whereas the language may be left out, as talk does, or be
        // null, as in a later request.
        no_rtl.erase("rtl");
        EXPECT_NE(host.call("ocr_page", no_rtl.dump()).body.find("invalid args `rtl`"), std::string::npos);
        Json bad_lang = talk;
        bad_lang["lang"] = 5;
        EXPECT_NE(host.call("ocr_page", bad_lang.dump()).body.find("invalid args `lang`"), std::string::npos);
    }
    TesthostProcess host({"--test-recognizer", f.recognizer_file().string()});
    auto a = host.call("ocr_page", talk.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    // The expected boxes are found by the hash of the page's bytes.
    EXPECT_EQ(a.body, Json(f.boxes().at(kavrel::test::sha_of(f.talk))).dump());
    EXPECT_EQ(a.body.find("outline"), std::string::npos);
    Json second = talk;
    second["chapterIndex"] = 1;
    second["lang"] = nullptr;
    EXPECT_EQ(Json::parse(host.call("ocr_page", second.dump()).body).at(0).at("text"), "Bye.");
    Json packed = talk;
    packed["path"] = f.packed.string();
    EXPECT_EQ(host.call("ocr_page", packed.dump()).body, a.body);
}

}  // namespace
}  // namespace kavrel::ocr
