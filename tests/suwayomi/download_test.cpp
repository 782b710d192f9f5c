// suwayomi_download_series through the real test host against the fake Suwayomi and MangaDex:
// which chapters are fetched into which folders, the page retry, resuming, cancelling, errors.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>

#include <future>
#include <map>
#include <optional>
#include <random>

#include "lib/digest.h"
#include "suwayomi/download_fixture.h"

namespace kavrel::test {
namespace {

TEST_F(DownloadHost, ChapterChoiceFoldersAndResume) {
    Json entries = Json::array({
        entry(1, 11, 2),
        entry("2", 12, 2),                                                    // a number written as text
        {{"chapterNumber", 12.5}, {"index", 0}, {"sourceOrder", 13}, {"pageCount", 1}},  // found by sourceOrder
        entry(3, 0, 2),                                                       // no index at all: never fetched
        entry("x", 14, 2),                                                    // no number
        entry(2, 15, 2),                                                      // shares the folder of 12
        entry(4, 16, 0),                                                      // no pages anywhere
        entry(5, 17, 3),                                                      // details fail: the list's count
    });
    serve_series(fake, entries);
    serve_chapter(fake, 13, 1);
    fake.on(details_path(17), ScriptedReply::status_only(500));

    Json got = download_ok();
    EXPECT_EQ(got["series_path"], series().string());
    EXPECT_EQ(got["chapters_downloaded"], 5);
    EXPECT_EQ(got["volumes"], Json::array());
    EXPECT_EQ(got["cancelled"], false);
    EXPECT_EQ(got["partial_paths"], Json::array());
    std::uint64_t bytes = 0;
    for (std::int64_t index : {11, 12, 13, 17})
        for (int p = 0; p < (index == 17 ? 3 : index == 13 ? 1 : 2); ++p) bytes += page_jpeg(int(index) * 100 + p).size();
    EXPECT_EQ(got["bytes_downloaded"], bytes);

    EXPECT_EQ(names_in(series()), (std::vector<std::string>{"Chapter 0001", "Chapter 00012.5", "Chapter 0002",
                                                            "Chapter 0005"}));
    EXPECT_EQ(names_in(series() / "Chapter 0005"), (std::vector<std::string>{"0001.jpg", "0002.jpg", "0003.jpg"}));
    EXPECT_EQ(read_file(series() / "Chapter 0002" / "0001.jpg"), page_jpeg(1200));
    EXPECT_TRUE(fake.requests_to(page_path(15, 0)).empty());
    EXPECT_TRUE(fake.requests_to(details_path(0)).empty());
    auto list = fake.requests_to(FakeSuwayomi::chapters_path(MANGA));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].param("onlineFetch"), "true");

    EXPECT_EQ(labels(), (std::vector<std::string>{
                            "Ch. 1 · page 1/2", "Ch. 1 · page 2/2", "Ch. 1", "Ch. 2 · page 1/2", "Ch. 2 · page 2/2",
                            "Ch. 2", "Ch. 2 · already downloaded", "Ch. 5 · page 1/3", "Ch. 5 · page 2/3",
                            "Ch. 5 · page 3/3", "Ch. 5", "Ch. 12.5 · page 1/1", "Ch. 12.5", "Blue Harbor"}));
    auto events = settled_events();
    Json already, done;
    for (const auto& e : events) {
        if (e.data.value("label", "") == "Ch. 2 · already downloaded") already = e.data;
        if (e.data.value("phase", "") == "done") done = e.data;
    }
    EXPECT_EQ(already, Json::parse(R"({"phase":"download","done":3,"total":6,"label":"Ch. 2 · already downloaded","bytes_per_sec":0})"));
    EXPECT_EQ(done, Json::parse(R"({"phase":"done","done":6,"total":6,"label":"Blue Harbor","bytes_per_sec":0})"));

    // Again: everything is complete; with a page gone, only that chapter is fetched, in full.
    std::filesystem::remove(series() / "Chapter 0005" / "0002.jpg");
    fake.clear_requests();
    Json again = download_ok();
    EXPECT_EQ(again["chapters_downloaded"], 5);
    EXPECT_EQ(fake.requests_to(page_path(11, 0)).size(), 0u);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(fake.requests_to(page_path(17, p)).size(), 1u);
    EXPECT_EQ(again["bytes_downloaded"], page_jpeg(1700).size() + page_jpeg(1701).size() + page_jpeg(1702).size());

    // Forced: fetched again over the same names, both entries of chapter 2 included.
    fake.clear_requests();
    Json forced = download_ok({{"force", true}});
    EXPECT_EQ(forced["chapters_downloaded"], 5);
    EXPECT_EQ(fake.requests_to(page_path(12, 0)).size(), 1u);
    EXPECT_EQ(fake.requests_to(page_path(15, 0)).size(), 1u);
    EXPECT_EQ(names_in(series() / "Chapter 0002"), (std::vector<std::string>{"0001.jpg", "0002.jpg"}));
    EXPECT_EQ(read_file(series() / "Chapter 0002" / "0001.jpg"), page_jpeg(1500));
}

TEST_F(DownloadHost, ErrorsAndTheSeriesFolderTheyLeave) {
    auto error_of = [&](Json overrides) {
        auto got = download(std::move(overrides));
        EXPECT_EQ(got.status, 400) << got.body;
        return got.body;
    };
    EXPECT_EQ(error_of({{"format", " ZIP "}}), "Unsupported output format: zip");
    EXPECT_EQ(error_of({{"libraryRoot", (lib / "missing").string()}}),
              "Set your library folder first (Settings → Library).");
    EXPECT_NE(error_of({{"mangaId", "x"}}).find("mangaId"), std::string::npos);

    fake.on(FakeSuwayomi::chapters_path(MANGA), ScriptedReply::status_only(500));
    EXPECT_EQ(error_of({}), "Suwayomi returned 500 Internal Server Error for /api/v1/manga/7/chapters");
    for (Json list : {Json::object(), Json::array()}) {
        fake.on(FakeSuwayomi::chapters_path(MANGA), ScriptedReply::json(list));
        EXPECT_EQ(error_of({}), "Suwayomi found no chapters for this series.");
    }
    serve_series(fake, Json::array({entry(1, 1, 1), entry(3, 3, 1)}));
    Json plan = Json::parse(R"([{"n":1,"chapters":[5]}])");
    EXPECT_EQ(error_of({{"plan", plan}}),
              "This source doesn't have Ch. 5: it only lists chapters 1–3. Try another source.");
    // None of these failures leaves a series folder behind that the call made …
    EXPECT_FALSE(std::filesystem::exists(series()));
    // … but one that was there stays, empty or not.
    std::filesystem::create_directories(lib / "Mine");
    EXPECT_NE(error_of({{"plan", plan}, {"seriesName", "Mine"}}), "");
    EXPECT_TRUE(std::filesystem::is_directory(lib / "Mine"));
    EXPECT_TRUE(settled_events().empty());

    // Names that would climb out of the library root land in a folder inside it.
    std::filesystem::create_directories(lib / "inner");
    for (const char* name : {"..", ". .", ".. ."}) {
        Json got = download_ok({{"seriesName", name}, {"libraryRoot", (lib / "inner").string()}});
        EXPECT_EQ(got["series_path"], (lib / "inner" / "series").string()) << name;
    }
    EXPECT_EQ(names_in(lib / "inner" / "series"), (std::vector<std::string>{"Chapter 0001", "Chapter 0003"}));
    EXPECT_EQ(names_in(lib.path()), (std::vector<std::string>{"Mine", "inner"}));
}

TEST_F(DownloadHost, PageRetriesSkipsAndTheirReport) {
    // The host's standard error goes to a file for this test.
    TempDir logs;
    const fs::path log = logs / "stderr.txt";
    {
        int saved = ::dup(2), fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        start_host();
        ::dup2(saved, 2);
        ::close(saved);
        ::close(fd);
    }
    serve_series(fake, Json::array({entry(1, 1, 4)}));
    ScriptedReply flaky = ScriptedReply::bytes(page_jpeg(101), "image/jpeg");
    flaky.fail_first = 3;
    fake.on(page_path(1, 1), flaky);
    fake.on(page_path(1, 2), ScriptedReply::status_only(500));
    fake.on(page_path(1, 3), ScriptedReply::bytes("<html>busy</html>", "text/html"));

    Json got = download_ok();
    EXPECT_EQ(got["chapters_downloaded"], 1);
    EXPECT_EQ(got["skipped_pages"], Json::array({"Ch. 1 · page 3", "Ch. 1 · page 4"}));
    EXPECT_EQ(names_in(series() / "Chapter 0001"), (std::vector<std::string>{"0001.jpg", "0002.jpg"}));
    EXPECT_EQ(read_file(series() / "Chapter 0001" / "0002.jpg"), page_jpeg(101));
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(fake.requests_to(page_path(1, p)).size(), 4u) << p;
    // Each failed attempt asks for the chapter's details again.
    EXPECT_EQ(fake.requests_to(details_path(1)).size(), 1u + 3 + 4 + 4);

    std::vector<Json> skipped;
    for (const auto& e : settled_events())
        if (e.name == "suwayomi:page-skipped") skipped.push_back(e.data);
    EXPECT_EQ(Json(skipped), Json::parse(R"([
        {"phase":"download","done":0,"total":1,"label":"Ch. 1 · page 3","bytes_per_sec":0},
        {"phase":"download","done":0,"total":1,"label":"Ch. 1 · page 4","bytes_per_sec":0}])"));
    EXPECT_EQ(labels().back(), "Blue Harbor");
    std::string err = read_file(log);
    EXPECT_NE(err.find("suwayomi: skipping unreachable page — Suwayomi returned 500 Internal Server Error for "
                       "/api/v1/manga/7/chapter/1/page/2 (after 4 attempts)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("suwayomi: skipping unreachable page — Suwayomi sent no image for "
                       "/api/v1/manga/7/chapter/1/page/3 (after 4 attempts)\n"),
              std::string::npos)
        << err;
}

TEST_F(DownloadHost, KilledMidPageLeavesNoPageUnderItsNameAndTheNextCallRefetchesIt) {
    serve_series(fake, Json::array({entry(1, 1, 5)}));
    const std::string third = page_jpeg(102);
    auto calls = std::make_shared<std::atomic<int>>(0);
    fake.on("GET", page_path(1, 2), [third, calls](const RecordedRequest&) {
        ScriptedReply r = ScriptedReply::bytes(third, "image/jpeg");
        if (calls->fetch_add(1) == 0) {  // the first answer stalls half way through its body
            r.cut_after = third.size() / 2;
            r.hang = true;
        }
        return r;
    });
    const Json plan = Json::parse(R"([{"n":1,"chapters":[1]}])");
    auto first = std::async(std::launch::async, [&] { return download({{"plan", plan}, {"deleteLoose", true}}); });
    ASSERT_TRUE(eventually([&] { return !fake.requests_to(page_path(1, 2)).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    EXPECT_EQ(first.get().status, 0);  // no answer from a killed host

    for (const auto& name : names_in(series() / "Chapter 0001")) EXPECT_FALSE(name.starts_with("0003.")) << name;
    EXPECT_EQ(names_in(series() / "Chapter 0001"), (std::vector<std::string>{"0001.jpg", "0002.jpg"}));

    start_host();
    Json got = download_ok({{"plan", plan}, {"deleteLoose", true}});
    EXPECT_EQ(fake.requests_to(page_path(1, 2)).size(), 2u);
    ASSERT_EQ(got["volumes"].size(), 1u);
    const fs::path volume = series() / "volumes cbz" / "blue-harbor_v01.cbz";
    EXPECT_EQ(got["volumes"][0]["file"], volume.string());
    EXPECT_EQ(checked_volume(volume), (std::vector<std::string>{"001_0001_0001.jpg", "001_0002_0002.jpg",
                                                                "001_0003_0003.jpg", "001_0004_0004.jpg",
                                                                "001_0005_0005.jpg"}));
    EXPECT_FALSE(fs::exists(series() / "Chapter 0001"));
}

// Each file of the folder by name, as the SHA-256 of its bytes.
std::map<std::string, std::string> digests_in(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out[e.path().filename().string()] = sha256_hex(read_file(e.path()));
    return out;
}

// Four chapters of three pages; the page requests made since the last clear.
std::size_t page_requests(const FakeSuwayomi& fake, int chapters = 4) {
    std::size_t n = 0;
    for (int c = 1; c <= chapters; ++c)
        for (int p = 0; p < 3; ++p) n += fake.requests_to(page_path(c, p)).size();
    return n;
}

TEST_F(DownloadHost, KilledAgainAndAgainTheRerunEndsAsACleanDownloadWould) {
    // Four chapters of three pages into two CBZ volumes, the first with a cover, loose folders
    // deleted: a run spends its time fetching pages, packing and fetching the cover.
    serve_series(fake, Json::array({entry(1, 1, 3), entry(2, 2, 3), entry(3, 3, 3), entry(4, 4, 3)}));
    for (int c = 1; c <= 4; ++c)
        for (int p = 0; p < 3; ++p) {
            ScriptedReply page = ScriptedReply::bytes(page_jpeg(c * 100 + p), "image/jpeg");
            page.delay = std::chrono::milliseconds(15);
            fake.on(page_path(c, p), page);
        }
    dex.on_search("Blue Harbor", Json::array({FakeMangadex::manga("bh", {{"en", "Blue Harbor"}})}));
    dex.set_covers("bh", {FakeMangadex::cover("1", "en", "bh-1.jpg")});
    ScriptedReply cover = ScriptedReply::bytes(page_jpeg(9000), "image/jpeg");
    cover.delay = std::chrono::milliseconds(200);
    dex.on_cover_file("bh", "bh-1.jpg", cover);
    const Json options = {{"plan", Json::parse(R"([{"n":1,"chapters":[1,2]},{"n":2,"chapters":[3,4]}])")},
                          {"deleteLoose", true}};

    TempDir clean_lib;
    Json clean_options = options;
    clean_options["libraryRoot"] = clean_lib.path().string();
    const auto started = std::chrono::steady_clock::now();
    const Json clean = download_ok(clean_options);
    const auto clean_time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(clean["volumes"].size(), 2u);
    const fs::path out = series() / "volumes cbz";

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("kill moments seeded with {}", seed));
    std::mt19937 rng(seed);
    bool complete = false;  // a run finished the job just before its kill
    std::optional<HttpAnswer> answered;
    for (int kill_no = 0; kill_no < 6 && !complete && !answered; ++kill_no) {
        const auto after = std::chrono::milliseconds(
            std::uniform_int_distribution<long>(0, clean_time.count() * 9 / 10)(rng));
        SCOPED_TRACE(fmt::format("kill {} after {} ms", kill_no, after.count()));
        start_host();
        auto call = std::async(std::launch::async, [&] { return download(options); });
        std::this_thread::sleep_for(after);
        ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
        if (auto got = call.get(); got.status != 0) answered = got;
        // Never a torn file under a final name: pages are the server's bytes, volumes are whole.
        for (int c = 1; c <= 4; ++c)
            for (int p = 0; p < 3; ++p) {
                const fs::path page = series() / fmt::format("Chapter {:04}", c) / fmt::format("{:04}.jpg", p + 1);
                if (fs::exists(page)) {
                    EXPECT_EQ(read_file(page), page_jpeg(c * 100 + p)) << page;
                }
            }
        for (const auto& [name, digest] : digests_in(out))
            if (name.ends_with(".cbz")) {
                EXPECT_EQ(run("unzip -tq '" + (out / name).string() + "' >/dev/null"), 0) << name;
            }
        complete = names_in(series()) == std::vector<std::string>{"volumes cbz"} &&
                   names_in(out) == std::vector<std::string>{"blue-harbor_v01.cbz", "blue-harbor_v02.cbz"};
    }

    start_host();
    // Chapters whole on disk before the last run, or packed into a volume already: none of their
    // pages is asked for again.
    std::vector<int> on_disk;
    for (int c = 1; c <= 4; ++c)
        if (names_in(series() / fmt::format("Chapter {:04}", c)).size() == 3 ||
            fs::exists(out / fmt::format("blue-harbor_v{:02}.cbz", (c + 1) / 2)))
            on_disk.push_back(c);
    fake.clear_requests();
    if (!complete) {
        HttpAnswer last = answered ? *answered : download(options);
        ASSERT_EQ(last.status, 200) << last.body;
        Json expected = clean;
        expected["series_path"] = series().string();
        for (auto& v : expected["volumes"]) v["file"] = (out / fs::path(v["file"].get<std::string>()).filename()).string();
        Json got = Json::parse(last.body);
        for (const char* key : {"series_path", "volumes", "cancelled", "volume_covers", "skipped_pages", "partial_paths"})
            EXPECT_EQ(got[key], expected[key]) << key;
        EXPECT_EQ(got["chapters_downloaded"], 4);
    }
    for (int c : on_disk)
        for (int p = 0; p < 3; ++p) EXPECT_TRUE(fake.requests_to(page_path(c, p)).empty()) << c << "/" << p;
    EXPECT_EQ(names_in(series()), std::vector<std::string>{"volumes cbz"});
    EXPECT_EQ(digests_in(out), digests_in(clean_lib.path() / "Blue Harbor" / "volumes cbz"));  // nothing else, same bytes

    // Download pressed again on the finished series: nothing is fetched, and it answers as before.
    fake.clear_requests();
    const Json again = download_ok(options);
    EXPECT_EQ(page_requests(fake), 0u);
    EXPECT_EQ(again["volume_covers"], clean["volume_covers"]);
    EXPECT_EQ(again["volumes"].size(), 2u);
    EXPECT_EQ(digests_in(out), digests_in(clean_lib.path() / "Blue Harbor" / "volumes cbz"));
}

TEST_F(DownloadHost, AFinishedDownloadRunAgainFetchesNothingAndKeepsItsVolumes) {
    serve_series(fake, Json::array({entry(1, 1, 3), entry(2, 2, 3), entry(3, 3, 3), entry(4, 4, 3)}));
    const Json plan = Json::parse(R"([{"n":1,"chapters":[1,2]},{"n":2,"chapters":[3,4]}])");
    for (const std::string format : {"cbz", "epub", "pdf"}) {
        SCOPED_TRACE(format);
        const std::string name = "Harbor " + format;
        const Json options = {{"plan", plan}, {"deleteLoose", true}, {"format", format}, {"seriesName", name}};
        const fs::path out = series(name) / ("volumes " + format);
        const Json first = download_ok(options);
        ASSERT_EQ(first["volumes"].size(), 2u);
        const auto files = digests_in(out);
        for (int run = 0; run < 2; ++run) {
            fake.clear_requests();
            const Json again = download_ok(options);
            EXPECT_EQ(page_requests(fake), 0u);
            EXPECT_EQ(again["volumes"], first["volumes"]);
            EXPECT_EQ(again["chapters_downloaded"], 4);
            EXPECT_EQ(names_in(series(name)), std::vector<std::string>{"volumes " + format});
            EXPECT_EQ(digests_in(out), files);
        }
    }

    // A page given up when the volume was packed leaves a gap in it; the volume is finished all the same.
    fake.on(page_path(4, 1), ScriptedReply::status_only(500));
    const Json gap = {{"plan", plan}, {"deleteLoose", true}, {"seriesName", "Gap"}};
    ASSERT_EQ(download_ok(gap)["skipped_pages"], Json::array({"Ch. 4 · page 2"}));
    fake.clear_requests();
    EXPECT_EQ(download_ok(gap)["volumes"].size(), 2u);
    EXPECT_EQ(page_requests(fake), 0u);
}

TEST_F(DownloadHost, ARerunAfterPackingPutsAwayWhatWasLeftAndRefetchesOnlyWhatNoVolumeHolds) {
    serve_series(fake, Json::array({entry(1, 1, 3), entry(2, 2, 3), entry(3, 3, 3), entry(4, 4, 3), entry(5, 5, 3)}));
    const Json options = {{"plan", Json::parse(R"([{"n":1,"chapters":[1,2]},{"n":2,"chapters":[3,4]}])")},
                          {"deleteLoose", true}};
    const Json first = download_ok(options);
    const fs::path out = series() / "volumes cbz";
    const auto files = digests_in(out);

    // As a run killed while it deleted the loose folders leaves it: a chapter half deleted, the
    // packing mark still there.
    write_file(series() / "Chapter 0003" / "0001.jpg", page_jpeg(300));
    write_file(out / ".kavrel-packing", "");
    fake.clear_requests();
    const Json again = download_ok(options);
    EXPECT_EQ(page_requests(fake), 0u);
    EXPECT_EQ(again["volumes"], first["volumes"]);
    EXPECT_EQ(names_in(series()), std::vector<std::string>{"volumes cbz"});
    EXPECT_EQ(digests_in(out), files);  // the mark is gone too

    // A plan that now gives volume 2 a chapter its file lacks: that volume is not taken for
    // finished, its chapters are fetched, and its file is still never replaced.
    fake.clear_requests();
    auto changed = download({{"plan", Json::parse(R"([{"n":1,"chapters":[1,2]},{"n":2,"chapters":[3,4,5]}])")},
                             {"deleteLoose", true}});
    EXPECT_EQ(changed.status, 400);
    EXPECT_NE(changed.body.find("Output already exists: " + (out / "blue-harbor_v02.cbz").string()), std::string::npos)
        << changed.body;
    EXPECT_EQ(page_requests(fake, 2), 0u);
    EXPECT_EQ(page_requests(fake, 5), 9u);
    EXPECT_EQ(digests_in(out), files);
}

TEST_F(DownloadHost, LeftoversOfAnEarlierRunAreNotPackedTwice) {
    serve_series(fake, Json::array({entry(1, 1, 2)}));
    const fs::path chapter = series() / "Chapter 0001";
    write_file(chapter / "0001.webp", "an older fetch under another extension");
    write_file(chapter / "0002.jpg.part", "cut short");
    write_file(chapter / "0003.jpg.part", "more cut short");  // .part files never count as pages
    // Only one real page: the chapter is fetched again.
    Json got = download_ok({{"plan", Json::parse(R"([{"n":1,"chapters":[1]}])")}});
    EXPECT_EQ(names_in(fs::path(got["volumes"][0]["file"].get<std::string>()).parent_path()),
              std::vector<std::string>{"blue-harbor_v01.cbz"});
    EXPECT_EQ(checked_volume(got["volumes"][0]["file"].get<std::string>()),
              (std::vector<std::string>{"001_0001_0001.jpg", "001_0002_0002.jpg"}));
    EXPECT_EQ(names_in(series() / "chapters" / "Chapter 0001"),
              (std::vector<std::string>{"0001.jpg", "0002.jpg", "0003.jpg.part"}));
}

TEST_F(DownloadHost, CancelEndsThePageInFlight) {
    // A cancel request made before a download starts is cleared by it.
    serve_series(fake, Json::array({entry(1, 1, 3), entry(2, 2, 2)}));
    ASSERT_EQ(host->call("suwayomi_cancel_download").body, "null");
    Json before = download_ok({{"seriesName", "Early"}});
    EXPECT_EQ(before["cancelled"], false);
    EXPECT_EQ(before["chapters_downloaded"], 2);

    auto cancel_at = [&](const std::string& label, Json overrides) {
        auto call = std::async(std::launch::async, [&] { return download(overrides); });
        EXPECT_TRUE(eventually([&] {
            auto seen = stream->events();
            return std::any_of(seen.begin(), seen.end(), [&](const SseEvent& e) { return e.data.value("label", "") == label; });
        })) << label;
        EXPECT_EQ(host->call("suwayomi_cancel_download").body, "null");
        // Far below the stall limit a silent page would otherwise be waited for.
        if (call.wait_for(HANG_GUARD) != std::future_status::ready) {
            ADD_FAILURE() << "the cancel did not end the request in flight";
            ::kill(host->pid(), SIGKILL);
        }
        auto got = call.get();
        EXPECT_EQ(got.status, 200) << got.body;
        return Json::parse(got.body);
    };

    // A new series folder: the folder itself is what the front end may remove. The page never
    // comes; the cancel ends its request.
    ScriptedReply silent = ScriptedReply::bytes(page_jpeg(1), "image/jpeg");
    silent.hang = true;
    fake.on(page_path(1, 0), silent);
    fake.clear_requests();
    stream = std::make_unique<EventStream>(host->port());
    ASSERT_TRUE(stream->wait_connected());
    Json fresh = cancel_at("Ch. 1 · page 1/3", Json::object());
    EXPECT_EQ(fresh["cancelled"], true);
    EXPECT_EQ(fresh["chapters_downloaded"], 0);
    EXPECT_EQ(fresh["volumes"], Json::array());
    EXPECT_EQ(fresh["partial_paths"], Json::array({series().string()}));
    EXPECT_EQ(labels(), std::vector<std::string>{"Ch. 1 · page 1/3"});  // nothing after the cancel was noticed
    EXPECT_EQ(names_in(series() / "Chapter 0001"), std::vector<std::string>{});  // nothing of the page cut off
    EXPECT_EQ(fake.requests_to(page_path(1, 0)).size(), 1u);                     // and no retry

    // An existing series folder: only the chapter folders this call made.
    fake.on(page_path(1, 0), ScriptedReply::bytes(page_jpeg(1), "image/jpeg"));
    ScriptedReply slow2 = ScriptedReply::bytes(page_jpeg(2), "image/jpeg");
    slow2.delay = std::chrono::milliseconds(3000);
    fake.on(page_path(2, 0), slow2);
    stream = std::make_unique<EventStream>(host->port());
    ASSERT_TRUE(stream->wait_connected());
    Json kept = cancel_at("Ch. 2 · page 1/2", Json::parse(R"({"plan":[{"n":1,"chapters":[1,2]}]})"));
    EXPECT_EQ(kept["cancelled"], true);
    EXPECT_EQ(kept["chapters_downloaded"], 1);
    EXPECT_EQ(kept["partial_paths"], Json::array({(series() / "Chapter 0002").string()}));
    EXPECT_FALSE(fs::exists(series() / "volumes cbz"));
}

}  // namespace
}  // namespace kavrel::test
