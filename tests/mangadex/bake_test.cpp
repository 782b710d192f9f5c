// Covers baked into CBZ volumes: the rewritten layout checked by unzip and zipinfo, entry names,
// volumes left alone on failure, and the walk over a volume list with its messages.
#include <gtest/gtest.h>

#include "http/service_addresses.h"
#include "mangadex/baked_volume.h"
#include "mangadex/mangadex.h"
#include "support/fake_mangadex.h"

namespace kavrel::mangadex {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::entry_names;
using test::entry_text;
using test::expect_baked;
using test::FakeMangadex;
using test::jpeg;
using test::png;
using test::read_file;
using test::ScriptedReply;
using test::TempDir;
using test::write_file;
using test::zip_volume;

// The locale keeps letters and the hyphen, while dots, slashes, backslashes and newlines are
// dropped, so "../x" becomes "x". The extension is what follows the last dot, with its case kept.
// When it is empty, holds a character other than an ASCII letter or digit, or is too long, "jpg"
// takes its place: eight characters pass and ten do not. A name that is only ".png" counts as
// having no extension.
TEST(CoverEntryName, LocaleAndExtensionNeverMakePaths) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"ja", "abc.jpg", "!0000_cover_ja.jpg"},
        {"", "abc.png", "!0000_cover_.png"},
        {"en", "abc.PNG", "!0000_cover_en.PNG"},
        {"en", "abc", "!0000_cover_en.jpg"},
        {"en", "abc.", "!0000_cover_en.jpg"},
        {"en", ".png", "!0000_cover_en.jpg"},
        {"pt-br", "a.b.webp", "!0000_cover_pt-br.webp"},
        {"../x", "abc.jpg", "!0000_cover_x.jpg"},
        {"a/b\n\\c", "abc.jpg", "!0000_cover_abc.jpg"},
        {"en", "abc.jpg/../../evil", "!0000_cover_en.jpg"},
        {"en", "abc.jp g", "!0000_cover_en.jpg"},
        {"en", "abc.toolongext", "!0000_cover_en.jpg"},
        {"en", "abc.12345678", "!0000_cover_en.12345678"},
        {"en", "abc.\xC3\xA9", "!0000_cover_en.jpg"},
        {"en", "abc.\xFF", "!0000_cover_en.jpg"},
    };
    for (auto [locale, file, want] : cases) EXPECT_EQ(cover_entry_name(locale, file), want) << locale << " " << file;
    // The temporary file sits beside its volume. The extension is replaced rather than appended
    // to, which is why ".CBZ" comes out in lower case.
    EXPECT_EQ(cover_temp_path("/a/Vol 01.cbz"), fs::path("/a/Vol 01.cbz.covertmp"));
    EXPECT_EQ(cover_temp_path("/a/VOL 02.CBZ"), fs::path("/a/VOL 02.cbz.covertmp"));
}

TEST(RewriteCbz, CoverFirstOldEntriesAfterSameNameDropped) {
    TempDir t;
    const fs::path volume = t / "Vol 01.cbz";
    // Two covers of different locales and a plain "cover.jpg" go in, so the test can tell dropping
    // one exact name from dropping anything that looks like a cover.
    zip_volume(volume, {{"001.jpg", jpeg("page1")},
                        {"!0000_cover_ja.jpg", jpeg("old ja")},
                        {"sub/002.png", png("page2")},
                        {"!0000_cover_en.jpg", jpeg("old en")},
                        {"cover.jpg", jpeg("cover")}});
    // Pins the starting order: "!" sorts before digits and letters, and zip adds an entry of its
    // own for the folder "sub/".
    ASSERT_EQ(entry_names(volume), (std::vector<std::string>{"!0000_cover_en.jpg", "!0000_cover_ja.jpg", "001.jpg",
                                                            "cover.jpg", "sub/", "sub/002.png"}));
    // A stale temporary file must neither stop the rewrite nor survive it.
    write_file(cover_temp_path(volume), "left by a failed rename");

    ASSERT_TRUE(rewrite_cbz_with_cover(volume, "!0000_cover_ja.jpg", bytes_of(jpeg("new ja"))));
    // Six entries before and six after: the old "ja" cover goes, the new one takes index 0, and
    // the rest keep their relative order, folder entry included.
    const std::vector<std::string> layout = {"!0000_cover_ja.jpg", "!0000_cover_en.jpg", "001.jpg", "cover.jpg",
                                             "sub/",               "sub/002.png"};
    // The source entries carry real times, Unix attributes and extra fields, so this passes only
    // if the copied entries are normalised too, not just the new cover.
    expect_baked(volume, layout);
    EXPECT_FALSE(fs::exists(cover_temp_path(volume)));
    EXPECT_EQ(entry_text(volume, 0), jpeg("new ja"));
    EXPECT_EQ(entry_text(volume, 1), jpeg("old en"));
    EXPECT_EQ(entry_text(volume, 2), jpeg("page1"));
    // Index 5, because the folder entry "sub/" takes index 4.
    EXPECT_EQ(entry_text(volume, 5), png("page2"));

    // Baking again leaves one cover entry of that name.
    ASSERT_TRUE(rewrite_cbz_with_cover(volume, "!0000_cover_ja.jpg", bytes_of(jpeg("newer ja"))));
    expect_baked(volume, layout);
    EXPECT_EQ(entry_text(volume, 0), jpeg("newer ja"));
}

TEST(RewriteCbz, UnreadableVolumesStayByteForByte) {
    TempDir t;
    const fs::path not_zip = t / "Vol 02.cbz";
    write_file(not_zip, "this is not a zip archive at all");
    const fs::path encrypted = t / "Vol 03.cbz";
    // ZIP encryption hides the entry data but leaves the names readable, so this is a real archive
    // whose pages cannot be read without the password.
    zip_volume(encrypted, {{"001.jpg", jpeg("secret")}, {"002.jpg", jpeg("secret 2")}}, "-e -P pw");
    const fs::path missing = t / "nowhere" / "Vol 04.cbz";

    for (const auto& volume : {not_zip, encrypted, missing}) {
        // An empty string stands for a volume that does not exist; the byte comparison below is
        // then skipped.
        std::string before = fs::exists(volume) ? read_file(volume) : "";
        auto done = rewrite_cbz_with_cover(volume, "!0000_cover_en.jpg", bytes_of(jpeg("c")));
        ASSERT_FALSE(done) << volume;
        EXPECT_FALSE(done.error().empty());
        if (!before.empty()) {
            EXPECT_EQ(read_file(volume), before) << volume;
        }
        EXPECT_FALSE(fs::exists(cover_temp_path(volume))) << volume;
    }
    EXPECT_EQ(rewrite_cbz_with_cover(not_zip, "x.jpg", bytes_of(jpeg("c"))).error(), "Not a zip archive");
}

struct InsertTest : ::testing::Test {
    FakeMangadex fake;
    TempDir t;

    void SetUp() override {
        ASSERT_TRUE(http::set_service_address(http::MANGADEX_API, fake.api_base()));
        ASSERT_TRUE(http::set_service_address(http::MANGADEX_COVERS, fake.covers_base()));
    }
    // Scripts the fake's answer for this file and returns a cover whose URL leads to it. Nothing
    // is downloaded until a test inserts the cover.
    ChosenCover cover(const std::string& file, const std::string& locale, ScriptedReply reply) {
        fake.on_cover_file("m", file, std::move(reply));
        return ChosenCover{file, locale, fake.covers_base() + "/m/" + file};
    }
    // The page holds the volume's own name, so volumes differ in content and a mix-up between them
    // would show.
    fs::path volume(const std::string& name) {
        fs::path p = t / "volumes cbz" / name;
        zip_volume(p, {{"001.jpg", jpeg(name)}});
        return p;
    }
};

TEST_F(InsertTest, EveryVolumeOfANumberCoveredFailuresLeftAsTheyWere) {
    ScriptedReply once_down = ScriptedReply::bytes(jpeg("cover 1"), "image/jpeg");
    once_down.fail_first = 1;  // the first download fails, its retry works
    // 33 MiB of filler exceeds the limit of 33554432 bytes (32 MiB). The JPEG signature in front
    // means the size, not the image type, is what gets it refused.
    std::string huge = jpeg("big") + std::string(33u << 20, 'x');
    // Number 5 has no cover here although a volume 5 is listed below, which leads to the "no
    // MangaDex cover resolved" message.
    CoverMap covers = {
        {1, cover("1.jpg", "ja", once_down)},
        {2, cover("abc.PNG", "../x", ScriptedReply::bytes(png("cover 2"), "image/png"))},
        {3, cover("3.jpg", "en", ScriptedReply::bytes("<html>Service unavailable</html>", "text/html"))},
        {4, cover("4.jpg", "en", ScriptedReply::status_only(404))},
        {6, cover("6.jpg", "en", ScriptedReply::bytes(huge, "image/jpeg"))},
    };
    VolumeList volumes = {{1, volume("a v1.cbz")}, {1, volume("b v1.cbz")}, {2, volume("v2.cbz")},
                          {3, volume("v3.cbz")},   {4, volume("v4.cbz")},   {5, volume("v5.cbz")},
                          {6, volume("v6.cbz")}};
    // Keyed by file name, since two volumes share the number 1.
    std::map<std::string, std::string> before;
    for (const auto& [n, p] : volumes) before[p.filename().string()] = read_file(p);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    testing::internal::CaptureStderr();
    auto added = insert_covers(covers, volumes, [&](std::uint64_t d, std::uint64_t n) { calls.emplace_back(d, n); });
    std::string err = testing::internal::GetCapturedStderr();

    const std::string url1 = fake.covers_base() + "/m/1.jpg";
    // One pair per volume written, so the URL for number 1 appears twice; failed volumes add
    // nothing.
    EXPECT_EQ(added, (std::vector<std::pair<std::int64_t, std::string>>{
                         {1, url1}, {1, url1}, {2, fake.covers_base() + "/m/abc.PNG"}}));
    // One call before any work, then one after each volume whether it succeeded or not: seven
    // volumes give eight calls.
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                         {0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {7, 7}}));
    EXPECT_EQ(err,
              "[covers] volume 3: cover insert failed: cover fetch failed after retries: the answer is not a JPEG, "
              "PNG, WebP or GIF image\n"
              "[covers] volume 4: cover insert failed: cover fetch failed after retries: HTTP status 404 Not Found "
              "for url (" + fake.covers_base() + "/m/4.jpg)\n"
              "[covers] volume 5: no MangaDex cover resolved for this volume\n"
              "[covers] volume 6: cover insert failed: cover fetch failed after retries: answer body larger than "
              "33554432 bytes\n");

    expect_baked(volumes[0].second, {"!0000_cover_ja.jpg", "001.jpg"});
    expect_baked(volumes[1].second, {"!0000_cover_ja.jpg", "001.jpg"});
    expect_baked(volumes[2].second, {"!0000_cover_x.PNG", "001.jpg"});  // no separator from the locale
    EXPECT_EQ(entry_text(volumes[2].second, 0), png("cover 2"));
    // The first three volumes were baked; from index 3 on each one failed or had no cover.
    for (std::size_t i = 3; i < volumes.size(); ++i) {
        const fs::path& p = volumes[i].second;
        EXPECT_EQ(read_file(p), before[p.filename().string()]) << p;
        EXPECT_FALSE(fs::exists(cover_temp_path(p))) << p;
    }
    // Three attempts is the limit, and both a body that is no image and a 404 use up all of them.
    EXPECT_EQ(fake.requests_to("/covers/m/3.jpg").size(), 3u);
    EXPECT_EQ(fake.requests_to("/covers/m/4.jpg").size(), 3u);
    EXPECT_EQ(fake.requests_to("/covers/m/1.jpg").size(), 3u);  // one failure, then one per volume
    for (const auto& r : fake.requests()) EXPECT_EQ(r.user_agent, "Quillbrook/0.1");
}

TEST_F(InsertTest, NothingToDoCallsBackOnce) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    auto record = [&](std::uint64_t d, std::uint64_t n) { calls.emplace_back(d, n); };
    // With no volumes the single call reports 0 of 0, and the cover is never fetched.
    EXPECT_TRUE(insert_covers({{1, cover("1.jpg", "", ScriptedReply::bytes(jpeg("c"), "image/jpeg"))}}, {}, record).empty());
    // With no covers at all the walk is skipped: one call jumps straight to 2 of 2, without the
    // opening 0 of 2.
    EXPECT_TRUE(insert_covers({}, {{1, volume("v1.cbz")}, {2, volume("v2.cbz")}}, record).empty());
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {2, 2}}));
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kavrel::mangadex
