// What a download does once its chapters are in: plan adjustments, packing into volumes, the
// loose chapter folders, forced copies, MangaDex covers; and redownload_names' predictions.
#include <fmt/format.h>

#include "suwayomi/download_fixture.h"

namespace kavrel::test {
namespace {

// {{1, 2}, {3}} becomes volume 1 with chapters 1 and 2 and volume 2 with chapter 3: numbers follow
// the position, from 1.
Json plan_of(const std::vector<std::vector<double>>& volumes) {
    Json plan = Json::array();
    for (std::size_t i = 0; i < volumes.size(); ++i) plan.push_back({{"n", i + 1}, {"chapters", volumes[i]}});
    return plan;
}

// One entry of the answer's "volumes". `n` is the padded text, such as "01", not the number a plan
// uses.
Json volume(const std::string& n, const std::string& range, int chapters, const fs::path& file) {
    return {{"n", n}, {"range", range}, {"chapters", chapters}, {"file", file.string()}};
}

TEST_F(DownloadHost, OneVolumePerFileIsSplitIntoTomes) {
    // Five entries named like volumes but numbered 1 to 5, beside a chapter, so not taken for volumes.
    Json entries = Json::array({entry(99, 99, 1, "Chapter 99")});
    // By the plan below, the numbers 1 to 5 would all fall into volume 1; the test expects one
    // tome per entry instead.
    for (int v = 1; v <= 5; ++v) entries.push_back(entry(v, v, 1, "Volume " + std::to_string(v)));
    serve_series(fake, entries);
    std::vector<std::vector<double>> volumes(5);
    // Eight chapters to a volume: 1 to 8 go to index 0, and 40 goes to 39 / 8 = 4.
    for (int c = 1; c <= 40; ++c) volumes[(c - 1) / 8].push_back(c);

    Json got = download_ok({{"plan", plan_of(volumes)}});
    const fs::path out = series() / "volumes cbz";
    Json expected = Json::array();
    for (int v = 1; v <= 5; ++v) {
        std::string n = fmt::format("{:02}", v);
        // The range names the single entry packed, so it runs from `v` to `v`, not over the plan's
        // eight chapters.
        expected.push_back(volume(n, fmt::format("Ch. {}–{}", v, v), 1, out / ("blue-harbor_v" + n + ".cbz")));
        EXPECT_EQ(checked_volume(out / ("blue-harbor_v" + n + ".cbz")), std::vector<std::string>{"001_0001_0001.jpg"});
    }
    EXPECT_EQ(got["volumes"], expected);
    EXPECT_EQ(got["volume_covers"], Json::array());
    auto t = timeline();
    auto split = std::find(t.begin(), t.end(), "organize:Source packs one volume per file — splitting into 5 tomes");
    // An assertion that stops the test, because the next line steps on from `split`.
    ASSERT_NE(split, t.end());
    EXPECT_EQ(*std::next(split), "organize:VOL.01");
    EXPECT_EQ(t.back(), "done:Blue Harbor");
    // Both cover steps are announced although no cover turns up, and they come after the packing.
    EXPECT_EQ(*(t.end() - 2), "cover:Adding covers…");
    EXPECT_EQ(*(t.end() - 3), "cover:Fetching covers…");
    // The timeline check above covers phase and label; here the whole payload is compared, counts
    // included.
    for (const auto& e : settled_events()) {
        if (!e.data.value("label", "").starts_with("Source packs")) continue;
        EXPECT_EQ(e.data, Json::parse(R"({"phase":"organize","done":0,"total":500,
                "label":"Source packs one volume per file — splitting into 5 tomes","bytes_per_sec":0})"));
    }
    // Not deleted: gathered in "chapters".
    EXPECT_EQ(names_in(series()), (std::vector<std::string>{"chapters", "volumes cbz"}));
    // Five and not six: chapter 99 is outside the plan's 1 to 40, so it is not fetched.
    EXPECT_EQ(names_in(series() / "chapters").size(), 5u);
}

TEST_F(DownloadHost, WholeVolumeEntriesPackOneTomePerVolumeIntoTheSeriesFolder) {
    // Here the titles do make the entries whole volumes, so entry 1 stands for volume 1 and the
    // plan's chapters 1 to 3 do not pull entries 2 and 3 into it.
    serve_series(fake, Json::array({entry(1, 1, 2, "Volume 1"), entry(2, 2, 1, "Vol. 2"), entry(3, 3, 1, "Volume 3")}));
    Json got = download_ok({{"plan", plan_of({{1, 2, 3}, {4, 5, 6}})},
                            {"format", "epub"},
                            {"volumesInRoot", true},
                            {"deleteLoose", true}});
    EXPECT_EQ(got["chapters_downloaded"], 2);  // volume 3 is not in the plan
    // The ranges show the entry's own number, "Ch. 1–1", although the plan gives volume 1 the
    // chapters 1 to 3.
    EXPECT_EQ(got["volumes"], Json::array({volume("01", "Ch. 1–1", 1, series() / "blue-harbor_v01.epub"),
                                           volume("02", "Ch. 2–2", 1, series() / "blue-harbor_v02.epub")}));
    // `volumesInRoot` puts the files straight into the series folder, and `deleteLoose` leaves no
    // chapter folders beside them.
    EXPECT_EQ(names_in(series()), (std::vector<std::string>{"blue-harbor_v01.epub", "blue-harbor_v02.epub"}));
    auto t = timeline();
    // Two tomes are announced, not three, because the plan has no volume 3.
    EXPECT_NE(std::find(t.begin(), t.end(), "organize:Source lists whole volumes — packing 2 tomes"), t.end());
    // Not CBZ: no covers looked up, none reported.
    EXPECT_TRUE(dex.requests().empty());
    for (const auto& step : t) EXPECT_FALSE(step.starts_with("cover:") || step == "suwayomi:covers") << step;
}

TEST_F(DownloadHost, APlannedVolumeWhosePagesAllFailedIsReported) {
    serve_series(fake, Json::array({entry(1, 1, 1), entry(2, 2, 1)}));
    // Each request for this page gets the 503, so trying again cannot rescue volume 2.
    fake.on(page_path(2, 0), ScriptedReply::status_only(503));
    auto got = download({{"plan", plan_of({{1}, {2}})}, {"deleteLoose", true}});
    EXPECT_EQ(got.status, 400);
    EXPECT_EQ(got.body, "Downloaded the chapters but couldn't pack Vol. 02 into a volume. The chapters were kept in " +
                            series().string() + " — retry the download to pack them.");
    // `deleteLoose` was asked for, yet both chapter folders stay: a failed packing must not cost
    // the user what was downloaded.
    EXPECT_EQ(names_in(series()), (std::vector<std::string>{"Chapter 0001", "Chapter 0002", "volumes cbz"}));
    // Volume 1 was packed and is kept despite the error.
    EXPECT_TRUE(fs::exists(series() / "volumes cbz" / "blue-harbor_v01.cbz"));
    // A download that ends in an error must not also report that it is done.
    for (const auto& step : timeline()) EXPECT_FALSE(step.starts_with("done:")) << step;
}

TEST_F(DownloadHost, LooseFoldersAfterPackingAndWithoutAPlan) {
    serve_series(fake, Json::array({entry(1, 1, 1), entry(2, 2, 2)}));
    // The user keeps a Chapter 0001 both here and in "chapters"; a complete Chapter 0002 waits in "chapters".
    fs::create_directories(series() / "Chapter 0001");
    // This folder holds no page, so it does not pass for a finished chapter; its file shows later
    // whether the move overwrote anything.
    write_file(series() / "chapters" / "Chapter 0001" / "keep.txt", "mine");
    write_file(series() / "chapters" / "Chapter 0002" / "0001.jpg", page_jpeg(200));
    write_file(series() / "chapters" / "Chapter 0002" / "0002.jpg", page_jpeg(201));

    Json got = download_ok({{"plan", plan_of({{1, 2}})}});
    EXPECT_EQ(got["volumes"].size(), 1u);
    // The two pages waiting in "chapters" match the entry's count, so its first page is not
    // requested again.
    EXPECT_TRUE(fake.requests_to(page_path(2, 0)).empty());
    auto l = labels();
    EXPECT_NE(std::find(l.begin(), l.end(), "Ch. 2 · already downloaded"), l.end());
    // The move onto the user's folder fails and leaves Chapter 0001 where it was.
    EXPECT_EQ(names_in(series()), (std::vector<std::string>{"Chapter 0001", "chapters", "volumes cbz"}));
    // Chapter 0001 here is the user's folder from the start, not the downloaded one, as the next
    // check shows.
    EXPECT_EQ(names_in(series() / "chapters"), (std::vector<std::string>{"Chapter 0001", "Chapter 0002"}));
    EXPECT_EQ(read_file(series() / "chapters" / "Chapter 0001" / "keep.txt"), "mine");

    // Raw and with an empty plan: loose, in "chapters" only when asked; deleteLoose has no say.
    for (bool raw : {true, false})
        for (bool folder : {false, true}) {
            // A series name of its own for each of the four combinations keeps one run's folders
            // out of the next run's result.
            const std::string name = fmt::format("Loose {} {}", raw, folder);
            // Two ways to get no volumes: `raw` overrides a plan that is there, and without `raw`
            // the plan is empty.
            Json plan = raw ? plan_of({{1, 2}}) : Json::array();
            Json loose = download_ok(
                {{"seriesName", name}, {"raw", raw}, {"plan", plan}, {"chaptersFolder", folder}, {"deleteLoose", true}});
            EXPECT_EQ(loose["volumes"], Json::array());
            const std::vector<std::string> want =
                folder ? std::vector<std::string>{"chapters"} : std::vector<std::string>{"Chapter 0001", "Chapter 0002"};
            // The chapter folders survive `deleteLoose` because nothing was packed from them.
            EXPECT_EQ(names_in(series(name)), want) << name;
        }
}

TEST_F(DownloadHost, ForcedDownloadsSaveCopiesUnderThePredictedNames) {
    serve_series(fake, Json::array({entry(1, 1, 1)}));
    const fs::path out = series() / "volumes cbz";
    // With the plain name and "(2)" both taken, the next free name for the volume is "(3)"; the
    // chapter folder below makes "(2)" the next one for the chapter.
    write_file(out / "vol_01.cbz", "the user's own");
    write_file(out / "vol_01 (2).cbz", "an earlier copy");
    write_file(series() / "Chapter 0001" / "0001.jpg", page_jpeg(100));

    // The prediction is asked for before anything is downloaded, so the two forced runs below can
    // be held against it. "CBZ" in capitals is accepted and gives the ending ".cbz".
    Json names_args = {{"libraryRoot", lib.path().string()}, {"seriesName", "Blue Harbor"}, {"chapters", {1}},
                       {"volumes", {1}}, {"format", "CBZ"}, {"nameTemplate", "vol_{volume2}"}, {"volumesInRoot", false}};
    auto predicted = host->call("redownload_names", names_args.dump());
    ASSERT_EQ(predicted.status, 200) << predicted.body;
    // {volume2} turns volume 1 into "01", and the number of the copy goes before the file's
    // ending.
    EXPECT_EQ(Json::parse(predicted.body), Json::parse(R"j({"chapters":["Chapter 0001 (2)"],"volumes":["vol_01 (3).cbz"]})j"));

    Json packed = download_ok({{"plan", plan_of({{1}})}, {"force", true}, {"nameTemplate", "vol_{volume2}"},
                               {"deleteLoose", true}});
    EXPECT_EQ(packed["volumes"], Json::array({volume("01", "Ch. 1–1", 1, out / "vol_01 (3).cbz")}));
    EXPECT_EQ(read_file(out / "vol_01.cbz"), "the user's own");
    // Without `force` a complete chapter is not fetched again, so a single request proves that the
    // forced run went to the server.
    EXPECT_EQ(fake.requests_to(page_path(1, 0)).size(), 1u);  // complete, fetched again all the same

    // Content the server never sends, so that an overwritten page would show.
    write_file(series() / "Chapter 0001" / "0001.jpg", "the user's page");
    Json raw = download_ok({{"raw", true}, {"force", true}});
    // After two forced runs only one copy stands beside the user's folder: packing with
    // `deleteLoose` leaves no loose copy of its own.
    EXPECT_EQ(names_in(series()), (std::vector<std::string>{"Chapter 0001", "Chapter 0001 (2)", "volumes cbz"}));
    EXPECT_EQ(read_file(series() / "Chapter 0001" / "0001.jpg"), "the user's page");
    // The copy holds the server's page, so it was downloaded and not copied from the user's
    // folder.
    EXPECT_EQ(read_file(series() / "Chapter 0001 (2)" / "0001.jpg"), page_jpeg(100));
}

TEST_F(DownloadHost, RedownloadNamesExamplesAndErrors) {
    // Overrides replace single keys of a valid request, so each check below shows only what it
    // changes.
    auto names = [&](Json overrides) {
        Json a = {{"libraryRoot", lib.path().string()}, {"seriesName", "Blue Harbor"}, {"chapters", Json::array()},
                  {"volumes", Json::array()}, {"format", "cbz"}, {"volumesInRoot", false}};
        for (auto& [k, v] : overrides.items()) a[k] = v;
        return host->call("redownload_names", a.dump());
    };
    auto ok = [&](Json overrides) {
        auto got = names(std::move(overrides));
        EXPECT_EQ(got.status, 200) << got.body;
        // An error's body is plain text and would make the parser throw; a null value lets the
        // comparison fail instead.
        return got.status == 200 ? Json::parse(got.body) : Json();
    };
    // A whole number is padded to four digits, while 12.5 is padded to seven characters with its
    // fraction.
    EXPECT_EQ(ok({{"chapters", {12, 12.5}}})["chapters"], Json::parse(R"(["Chapter 0012","Chapter 00012.5"])"));
    fs::create_directories(series() / "Chapter 0012");
    // Names are checked against the disk, not against each other, so asking for chapter 12 twice
    // gives "(2)" twice.
    EXPECT_EQ(ok({{"chapters", {12, 12}}})["chapters"], Json::parse(R"j(["Chapter 0012 (2)","Chapter 0012 (2)"])j"));
    write_file(series() / "volumes cbz" / "blue-harbor_v01.cbz", "x");
    // A null template counts as none and gives the default name. Volume 1 is taken on disk and
    // volume 2 is free, so only the first gets a number.
    EXPECT_EQ(ok({{"volumes", {1, 2}}, {"nameTemplate", nullptr}})["volumes"],
              Json::parse(R"j(["blue-harbor_v01 (2).cbz","blue-harbor_v02.cbz"])j"));
    // The preference for the series folder loses to volumes already in "volumes cbz".
    EXPECT_EQ(ok({{"volumes", {1}}, {"volumesInRoot", true}})["volumes"], Json::parse(R"j(["blue-harbor_v01 (2).cbz"])j"));
    // Another series, so no earlier files interfere; the name is put in lower case and its slash
    // becomes a dash, keeping the result a single file name.
    EXPECT_EQ(ok({{"volumes", {3}}, {"format", "pdf"}, {"volumesInRoot", true}, {"seriesName", "A/B"}})["volumes"],
              Json::parse(R"(["a-b_v03.pdf"])"));

    auto bad = names({{"format", "zip"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Unsupported output format: zip");
    auto missing = host->call("redownload_names", R"({"libraryRoot":"/x"})");
    EXPECT_EQ(missing.status, 400);
    // Only the missing field's name is looked for, so the rest of the message may change.
    EXPECT_NE(missing.body.find("seriesName"), std::string::npos) << missing.body;
}

// MangaDex knows the series and has a cover for volume 1 only.
void serve_covers(FakeMangadex& dex) {
    // The title must be the series name the download searches for; the id "bh" and the file name
    // then link the search, the cover list and the image.
    dex.on_search("Blue Harbor", Json::array({FakeMangadex::manga("bh", {{"en", "Blue Harbor"}})}));
    dex.set_covers("bh", {FakeMangadex::cover("1", "en", "bh-1.jpg")});
    dex.on_cover_file("bh", "bh-1.jpg", ScriptedReply::bytes(page_jpeg(9000), "image/jpeg"));
}

TEST_F(DownloadHost, CoversLookedUpBeforeThePagesAreBakedIntoCbzVolumes) {
    serve_series(fake, Json::array({entry(1, 1, 1), entry(2, 2, 1)}));
    serve_covers(dex);
    Json got = download_ok({{"plan", plan_of({{1}, {2}})}, {"deleteLoose", true}});
    const std::string url = dex.covers_base() + "/bh/bh-1.jpg";
    // Each cover is a pair of volume number and address; volume 2 has none and is left out rather
    // than listed empty.
    EXPECT_EQ(got["volume_covers"], Json::array({Json::array({1, url})}));
    const fs::path out = series() / "volumes cbz";
    // '!' sorts before the digits, so a reader that orders pages by name shows the cover first.
    EXPECT_EQ(checked_volume(out / "blue-harbor_v01.cbz"),
              (std::vector<std::string>{"!0000_cover_en.jpg", "001_0001_0001.jpg"}));
    // A volume without a cover is still packed, with its page alone.
    EXPECT_EQ(checked_volume(out / "blue-harbor_v02.cbz"), std::vector<std::string>{"001_0001_0001.jpg"});

    auto t = timeline();
    ASSERT_FALSE(t.empty());
    // Covers found early are announced before any chapter is reported, and the count below shows
    // that they are not announced again after packing.
    EXPECT_EQ(t.front(), "suwayomi:covers");
    EXPECT_EQ(std::count(t.begin(), t.end(), "suwayomi:covers"), 1);
    EXPECT_EQ(dex.requests_to(FakeMangadex::SEARCH).size(), 1u);  // found early: no second look-up
    for (const auto& e : settled_events()) {
        if (e.name != "suwayomi:covers") continue;
        // The event carries the same pairs as the final answer.
        EXPECT_EQ(e.data, Json({{"covers", Json::array({Json::array({1, url})})}}));
    }
}

TEST_F(DownloadHost, CoversFoundOnlyAfterPackingAreAnnouncedThen) {
    serve_series(fake, Json::array({entry(1, 1, 1)}));
    serve_covers(dex);
    // Three failures use up the early look-up, so the search made after packing is the first to
    // succeed.
    dex.fail_next(FakeMangadex::SEARCH, 3, ScriptedReply::bytes("down", "text/plain"));  // every early attempt
    Json got = download_ok({{"plan", plan_of({{1}})}, {"deleteLoose", true}});
    EXPECT_EQ(got["volume_covers"].size(), 1u);
    auto t = timeline();
    auto covers = std::find(t.begin(), t.end(), "suwayomi:covers");
    ASSERT_NE(covers, t.end());
    // The covers are announced between the last packed volume and the cover step, not at the front
    // as when they are found early.
    EXPECT_EQ(*std::prev(covers), "organize:VOL.01");
    EXPECT_EQ(*std::next(covers), "cover:Fetching covers…");
    EXPECT_EQ(std::count(t.begin(), t.end(), "suwayomi:covers"), 1);
}

}  // namespace
}  // namespace kavrel::test
