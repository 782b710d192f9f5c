// add_volume_covers as the front end calls it: its four errors, which files count as volumes,
// the names it matches with, its progress events; then both commands through the real test host.
#include <gtest/gtest.h>

#include "http/service_addresses.h"
#include "lib/dispatcher.h"
#include "lib/event_sink.h"
#include "mangadex/baked_volume.h"
#include "mangadex/mangadex.h"
#include "support/capture_sink.h"
#include "support/dispatch.h"
#include "support/fake_mangadex.h"
#include "support/testhost_process.h"

namespace kavrel::mangadex {
namespace {

namespace fs = std::filesystem;
using test::expect_baked;
using test::FakeMangadex;
using test::jpeg;
using test::ScriptedReply;
using test::TempDir;
using test::write_file;
using test::zip_volume;

// A manga `id` found under `title`, with one "en" cover for each of the volumes.
void serve_manga(FakeMangadex& fake, const std::string& title, const std::string& id, std::vector<int> volumes) {
    fake.on_search(title, Json::array({FakeMangadex::manga(id, {{"en", title}})}));
    std::vector<Json> covers;
    for (int v : volumes) {
        // The file name holds the manga id and the volume, and the image is made from that name,
        // so a test can tell which cover ended up in which archive: volume 2 of "ms" gets
        // jpeg("ms-2.jpg").
        std::string file = id + "-" + std::to_string(v) + ".jpg";
        covers.push_back(FakeMangadex::cover(std::to_string(v), "en", file));
        fake.on_cover_file(id, file, ScriptedReply::bytes(jpeg(file), "image/jpeg"));
    }
    fake.set_covers(id, covers);
}

// Calls the command in this process, with a fresh fake server, folder and event sink for each
// test. The table must stay declared above the dispatcher, since members are initialised in
// declaration order and the dispatcher is built from it.
struct AddCoversTest : ::testing::Test {
    FakeMangadex fake;
    TempDir t;
    std::shared_ptr<test::CaptureSink> sink = std::make_shared<test::CaptureSink>();
    CommandTable table = [] {
        CommandTable tb;
        register_mangadex_commands(tb);
        return tb;
    }();
    Dispatcher dispatcher{table, Runtime::instance()};

    void SetUp() override {
        // Service addresses are set for the whole process, so each test points them at its own
        // fake before calling the command.
        ASSERT_TRUE(http::set_service_address(http::MANGADEX_API, fake.api_base()));
        ASSERT_TRUE(http::set_service_address(http::MANGADEX_COVERS, fake.covers_base()));
        set_event_sink(sink);
    }
    // The sink is process-wide as well; clearing it keeps later events away from the sink of a
    // finished test.
    void TearDown() override { set_event_sink(nullptr); }

    Outcome add(const fs::path& path, const std::string& title) {
        return test::call_json(dispatcher, "add_volume_covers", {{"path", path.string()}, {"title", title}});
    }
    // An unexpected success is turned into text starting with "answered", so the failed comparison
    // shows what the command returned.
    std::string error_of(const fs::path& path, const std::string& title) {
        auto o = add(path, title);
        return o ? "answered " + test::json_of(o).dump() : o.error();
    }
    // An archive with a single page whose image depends on the file name.
    void volume(const fs::path& p) { zip_volume(p, {{"001.jpg", jpeg(p.filename().string())}}); }
};

TEST_F(AddCoversTest, FourErrors) {
    // It exists but is a plain file, so it gets the same error as a path that is missing
    // altogether.
    write_file(t / "file.cbz", "x");
    // A series with nothing but a chapter folder has no volumes at all. The next two do have an
    // output folder, but no numbered .cbz in it, which gives a different error.
    fs::create_directories(t / "Loose" / "Chapter 1");
    write_file(t / "Epub only" / "volumes epub" / "Epub only v01.epub", "x");
    write_file(t / "Unnumbered" / "volumes cbz" / "extras.cbz", "x");
    // A proper volume, so the command gets as far as the search, where the fake knows no such
    // manga.
    volume(t / "Unknown" / "volumes cbz" / "Unknown v01.cbz");

    EXPECT_EQ(error_of(t / "file.cbz", "x"), "Not a folder: " + (t / "file.cbz").string());
    EXPECT_EQ(error_of(t / "missing", "x"), "Not a folder: " + (t / "missing").string());
    EXPECT_EQ(error_of(t / "Loose", "Loose"),
              "This series has no organized .cbz volumes yet — organize it into volumes first.");
    for (const char* series : {"Epub only", "Unnumbered"})
        EXPECT_EQ(error_of(t / series, series),
                  "No .cbz volumes found to add covers to (covers can only be baked into .cbz).");
    EXPECT_EQ(error_of(t / "Unknown", "Unknown"), "Couldn't match this series on MangaDex to fetch its covers.");
    // Each of these errors comes before the first progress event, so the front end never sees a
    // progress display for them.
    EXPECT_TRUE(sink->named("organize:progress").empty());

    // Leaving the title out is an error that names the argument, unlike a blank title, which is
    // accepted.
    auto missing = test::call_json(dispatcher, "add_volume_covers", {{"path", (t / "Unknown").string()}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("title"), std::string::npos) << missing.error();
}

TEST_F(AddCoversTest, VolumesOfTheOutputFolderOneNameAndProgress) {
    const fs::path series = t / "My Series";
    const fs::path out = series / "volumes cbz";
    volume(out / "My Series v01.cbz");
    volume(out / "VOL 02.CBZ");
    volume(out / "vol 02 (2).cbz");  // a second file of volume 2
    volume(out / "extras.cbz");      // no number: not a volume
    // Volume 3 does have a cover on the server, so it is the .cbr format alone that keeps this
    // file out of the total.
    write_file(out / "v03.cbr", "x");
    serve_manga(fake, "my series", "ms", {1, 2, 3});

    // The title is trimmed before it is searched for and compared with the folder name.
    auto got = add(series, "  my series ");
    ASSERT_TRUE(got) << got.error();
    // Files are counted, not volume numbers: both files of volume 2 get the cover, which makes
    // three.
    EXPECT_EQ(test::json_of(got), Json::parse(R"({"added":3,"total":3})"));
    for (const char* name : {"My Series v01.cbz", "VOL 02.CBZ", "vol 02 (2).cbz"})
        expect_baked(out / name, {"!0000_cover_en.jpg", "001.jpg"});
    // The cover is the first entry of the archive, and the image shows that it is the one for
    // volume 2. Its name begins with "!", which sorts before the digits of the page names.
    EXPECT_EQ(test::entry_text(out / "VOL 02.CBZ", 0), jpeg("ms-2.jpg"));
    EXPECT_EQ(test::entry_names(out / "extras.cbz"), std::vector<std::string>{"001.jpg"});

    // The folder name equals the title but for ASCII case: one search.
    auto searches = fake.requests_to("/manga");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].param("title"), "my series");

    // One event comes before the first file and one after each file, so three files give four
    // events, from 0 to 3.
    std::vector<Json> progress;
    for (const auto& e : sink->named("organize:progress")) progress.push_back(e.payload);
    EXPECT_EQ(Json(progress), Json::parse(R"([
        {"done":0,"total":3,"label":"Adding covers…"}, {"done":1,"total":3,"label":"Adding covers…"},
        {"done":2,"total":3,"label":"Adding covers…"}, {"done":3,"total":3,"label":"Adding covers…"}])"));
}

// Without an output folder, the .cbz files lying directly in the series folder are the volumes.
TEST_F(AddCoversTest, VolumesInTheSeriesRootAndCoversThatCannotBeFetched) {
    const fs::path series = t / "Root Series";
    volume(series / "Root Series v01.cbz");
    volume(series / "Root Series v02.cbz");
    volume(series / "3.cbz");      // numbered by parse_num alone
    volume(series / "notes.cbz");  // no digits
    // A folder with a number in its name is no volume; the total below stays at three.
    fs::create_directories(series / "Chapter 9");
    // Volume 2 has no cover on MangaDex, volume 3's cover host fails.
    serve_manga(fake, "Root Series", "rs", {1, 3});
    // Has to follow serve_manga, which registered a working answer for this same file.
    fake.on_cover_file("rs", "rs-3.jpg", ScriptedReply::status_only(500));

    auto got = add(series, " \t");
    ASSERT_TRUE(got) << got.error();
    // "total" counts the volumes found and "added" those that got a cover, so a volume without a
    // cover lowers just the second number and the call still succeeds.
    EXPECT_EQ(test::json_of(got), Json::parse(R"({"added":1,"total":3})"));
    expect_baked(series / "Root Series v01.cbz", {"!0000_cover_en.jpg", "001.jpg"});
    // A failed download leaves the archive with its original entries.
    EXPECT_EQ(test::entry_names(series / "3.cbz"), std::vector<std::string>{"001.jpg"});
    auto searches = fake.requests_to("/manga");
    ASSERT_EQ(searches.size(), 1u);  // the blank title leaves the folder name
    EXPECT_EQ(searches[0].param("title"), "Root Series");

    // Nothing fetched at all is still no error.
    fake.on_cover_file("rs", "rs-1.jpg", ScriptedReply::status_only(404));
    auto none = add(series, "Root Series");
    ASSERT_TRUE(none) << none.error();
    // "added" counts the work of this call alone: volume 1 was given its cover by the call before,
    // yet the answer is 0.
    EXPECT_EQ(test::json_of(none), Json::parse(R"({"added":0,"total":3})"));
}

TEST(CoversThroughTesthost, BothCommandsAgainstTheFake) {
    FakeMangadex fake;
    serve_manga(fake, "Host Series", "hs", {1, 2});
    // The host is a process of its own, so addresses set in this one wouldn't reach it. They are
    // passed as start options, which is why the fake has to be running first.
    test::TesthostProcess host({"--service", "mangadex-api=" + fake.api_base(), "--service",
                                "mangadex-covers=" + fake.covers_base()});
    TempDir t;
    const fs::path out = t / "Host Series" / "volumes cbz";
    for (const char* name : {"Host Series v01.cbz", "Host Series v02.cbz"})
        zip_volume(out / name, {{"001.jpg", jpeg(name)}, {"002.jpg", jpeg("two")}});

    auto urls = host.call("resolve_volume_covers", R"({"seriesName":"Host Series","vols":[2],"volCount":2})");
    ASSERT_EQ(urls.status, 200) << urls.body;
    // The answer is a list of pairs of volume and address, holding just the volumes asked for:
    // volume 1 has a cover too but isn't in "vols".
    EXPECT_EQ(Json::parse(urls.body), Json::array({Json::array({2, fake.covers_base() + "/hs/hs-2.jpg"})}));

    test::EventStream events(host.port());
    // The stream must be connected before the command is sent, or its first progress events could
    // be missed.
    ASSERT_TRUE(events.wait_connected());
    // With an empty title the manga is found by the folder name, "Host Series".
    auto added = host.call("add_volume_covers", Json{{"path", (t / "Host Series").string()}, {"title", ""}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(Json::parse(added.body), Json::parse(R"({"added":2,"total":2})"));
    for (const char* name : {"Host Series v01.cbz", "Host Series v02.cbz"})
        expect_baked(out / name, {"!0000_cover_en.jpg", "001.jpg", "002.jpg"});

    std::vector<Json> seen;
    test::eventually([&] {
        // The list is rebuilt on every poll; without clearing it, events seen earlier would be
        // added again. The events travel on a separate connection, so they may arrive after the
        // command's answer.
        seen.clear();
        for (const auto& e : events.events())
            if (e.name == "organize:progress") seen.push_back(e.data);
        return seen.size() >= 3;
    });
    EXPECT_EQ(Json(seen), Json::parse(R"([
        {"done":0,"total":2,"label":"Adding covers…"}, {"done":1,"total":2,"label":"Adding covers…"},
        {"done":2,"total":2,"label":"Adding covers…"}])"));

    // Through the host, a command's error becomes status 400 with the message itself as the body.
    auto failed = host.call("add_volume_covers", Json{{"path", (t / "nothing").string()}, {"title", "x"}}.dump());
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, "Not a folder: " + (t / "nothing").string());
}

}  // namespace
}  // namespace kavrel::mangadex
