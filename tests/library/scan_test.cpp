/*
 * Exercises the series scanners at three levels: direct calls for one folder, a whole root or a
 * list of paths; the cheap change statistics; and the same work through the command table. Results
 * come back as records, while path scans also emit "scan:batch" and "scan:progress" events, which
 * a capturing sink collects for checking. Path scans may finish folders in varying order, so those
 * tests compare sets and leave exact order to the final events. The stop flag and the sink are
 * process-wide, so the fixture resets both around each test.
 */
#include "library/scan.h"

#include <gtest/gtest.h>

#include "archive/zip_fixture.h"
#include "lib/cancel_flags.h"
#include "library/archive_open_counter.h"
#include "library/chapter_fixture.h"
#include "library/chapters_of_folder.h"
#include "library/listing_cache.h"
#include "library/shallow_scan.h"
#include "support/capture_sink.h"
#include "support/dispatch.h"

using namespace kavrel;
using namespace kavrel::library;
using namespace kavrel::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Members are built before SetUp runs, so the sink exists by the time it is installed.
struct ScanTest : ::testing::Test {
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
    TempDir t;
    void SetUp() override {
        set_event_sink(sink);
        // The flag is global and a test may leave it set, which would make a later path scan
        // return nothing; hence the reset both before and after.
        SCAN_STOP = false;
    }
    void TearDown() override {
        set_event_sink(nullptr);
        SCAN_STOP = false;
    }

    // (done, total, label) of every "scan:progress", in the order they were emitted.
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> progress() const {
        std::vector<std::tuple<std::size_t, std::size_t, std::string>> out;
        for (auto& e : sink->named("scan:progress"))
            out.emplace_back(e.payload["done"], e.payload["total"], e.payload["label"]);
        return out;
    }
    // Number of records in each batch event, in emission order, which shows where the scan chose
    // to flush.
    std::vector<std::size_t> batch_sizes() const {
        std::vector<std::size_t> out;
        for (auto& e : sink->named("scan:batch")) out.push_back(e.payload["items"].size());
        return out;
    }
    // Makes n series with one chapter each. The two-digit names (S00, S01) are also the labels
    // seen in progress events.
    std::vector<std::string> series(int n) {
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            auto p = t / fmt::format("S{:02}", i);
            chapter_dir(p / "Ch 1");
            paths.push_back(p.string());
        }
        return paths;
    }
};

std::vector<std::string> titles(const std::vector<ScannedSeries>& records) {
    std::vector<std::string> out;
    for (auto& r : records) out.push_back(r.title);
    return out;
}

// The returned callback holds a reference, so the vector must outlive the scan it is passed to.
ScanProgressFn recorder(std::vector<std::tuple<std::size_t, std::size_t, std::string>>& into) {
    return [&into](std::size_t d, std::size_t n, const std::string& l) { into.emplace_back(d, n, l); };
}

}  // namespace

TEST_F(ScanTest, SeriesRecord) {
    const fs::path s = t / "One Piece!";
    for (int c = 1; c <= 9; ++c) chapter_dir(s / ("Ch " + std::to_string(c)));
    write_file(s / "volumes cbz/One Piece v01.cbz", "x");
    write_file(s / ".hidden", "x");

    // The trailing slash must not disturb the title or id, yet has to survive in the record's
    // path.
    auto r = scan_series_impl(s.string() + "/");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(*r);
    const ScannedSeries& rec = **r;
    const DirSignature sig = dir_stat(s);
    EXPECT_EQ(rec.id, "one-piece");
    EXPECT_EQ(rec.title, "One Piece!");
    EXPECT_EQ(rec.path, s.string() + "/");  // as the caller passed it
    // The packed volume is chapter 1; the loose Ch 2 to Ch 9 follow.
    EXPECT_EQ(rec.chapters, 9u);
    // The packed volume does not settle the count, so it is estimated from the nine chapters and
    // flagged as such.
    EXPECT_EQ(rec.vols, 2u);
    EXPECT_FALSE(rec.volume_archives);
    EXPECT_TRUE(rec.volumes_estimated);
    EXPECT_EQ(rec.organized_formats, (std::vector<std::string>{"CBZ"}));
    EXPECT_FALSE(rec.chapters_pending);
    EXPECT_EQ(rec.mtime, sig.newest_mtime);
    // Nine chapter folders plus "volumes cbz" make ten; the hidden file is not counted.
    EXPECT_EQ(rec.entries, 10u);

    Json j = rec;
    for (const char* key : {"id", "title", "path", "chapters", "vols", "volume_archives", "volumes_estimated",
                            "organized_formats", "chapters_pending", "mtime", "entries"})
        EXPECT_TRUE(j.contains(key)) << key;
    // Together with the key checks, the size makes a renamed or added field fail here, since
    // readers of the JSON depend on these names.
    EXPECT_EQ(j.size(), 11u);
}

// Two outcomes are kept apart: a path that is no folder is an error, while a hidden folder or one
// without chapters succeeds with an empty result.
TEST_F(ScanTest, SeriesThatAreNot) {
    write_file(t / "file.cbz", "x");
    chapter_dir(t / ".hidden/Ch 1");
    fs::create_directories(t / "Empty/also empty");
    for (auto p : {t / "file.cbz", t / "missing"})
        EXPECT_EQ(scan_series_impl(p.string()).error(), "Not a folder: " + p.string());
    EXPECT_EQ(scan_series_impl((t / ".hidden").string()), std::nullopt);
    EXPECT_EQ(scan_series_impl((t / "Empty").string()), std::nullopt);
}

TEST_F(ScanTest, WholeRootProgressAndRecords) {
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> seen;
    fs::create_directories(t / "R0");
    auto none = scan_library_impl((t / "R0").string(), recorder(seen));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // An empty root still reports once, so a listener gets its final progress even when there is
    // nothing to do.
    EXPECT_EQ(seen, (decltype(seen){{0, 0, ""}}));

    seen.clear();
    write_file(t / "R/x.cbz", "x");
    chapter_dir(t / "R/.cache/Ch 1");
    fs::create_directories(t / "R/Empty");
    chapter_dir(t / "R/B/Ch 1");
    auto one = scan_library_impl((t / "R").string(), recorder(seen));
    ASSERT_TRUE(one);
    EXPECT_EQ(titles(*one), (std::vector<std::string>{"B"}));
    EXPECT_EQ((*one)[0].path, (t / "R/B").string());
    // Progress is sent before each folder with the number already finished, then once more with an
    // empty label. The file and the hidden folder are not in the total of 2, but "Empty" is,
    // although it yields no record.
    EXPECT_EQ(seen, (decltype(seen){{0, 2, "B"}, {1, 2, "Empty"}, {2, 2, ""}}));

    EXPECT_EQ(scan_library_impl((t / "R/x.cbz").string(), recorder(seen)).error(), "Not a folder: " + (t / "R/x.cbz").string());
}

TEST_F(ScanTest, WholeRootIdsUniqueAndTitleOrder) {
    // The names collide on purpose once case and punctuation are dropped. "Naruto" beside "naruto"
    // needs a file system that tells case apart.
    for (const char* n : {"One Piece", "one_piece", "naruto!", "naruto 2", "Naruto", "naruto", "banana", "Apple",
                          "cherry", "Éb", "éa"})
        chapter_dir(t / n / "Ch 1");
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> seen;
    auto r = scan_library_impl(t.path().string(), recorder(seen));
    ASSERT_TRUE(r);
    // Lower-cased with full Unicode mapping, compared as bytes; "Naruto" keeps its place before "naruto".
    EXPECT_EQ(titles(*r), (std::vector<std::string>{"Apple", "banana", "cherry", "Naruto", "naruto", "naruto 2", "naruto!",
                                                    "One Piece", "one_piece", "éa", "Éb"}));
    std::map<std::string, std::string> ids;
    for (auto& s : *r) ids[s.title] = s.id;
    // Ids are handed out in path order: "Naruto" < "naruto" < "naruto 2" < "naruto!".
    EXPECT_EQ(ids["Naruto"], "naruto");
    EXPECT_EQ(ids["naruto"], "naruto-2");
    // The plain id "naruto-2" was already given to "naruto", so this title's own slug gets a
    // further suffix. "naruto!" then finds both "naruto" and "naruto-2" taken and moves on to 3.
    EXPECT_EQ(ids["naruto 2"], "naruto-2-2");
    EXPECT_EQ(ids["naruto!"], "naruto-3");
    EXPECT_EQ(ids["One Piece"], "one-piece");
    EXPECT_EQ(ids["one_piece"], "one-piece-2");
    EXPECT_EQ(ids["éa"], "a");
    // Batches belong to the path scans; a whole-root scan reports progress through its callback
    // instead.
    EXPECT_TRUE(sink->named("scan:batch").empty());
}

TEST_F(ScanTest, PathScanBatchesOf25ThenTheRest) {
    auto paths = series(30);
    // A clock that stands still rules out flushing by time, so the record count alone decides: 30
    // records give 25 and then 5.
    const auto frozen = std::chrono::steady_clock::now();
    auto r = scan_paths_blocking("ROOT", paths, false, [frozen] { return frozen; });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 30u);
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{25, 5}));
    auto events = sink->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "scan:progress");
    EXPECT_EQ(events.back().payload, Json::parse(R"({"root":"ROOT","done":30,"total":30,"label":""})"));
    // The leftover records must go out before the final progress, so that a listener can treat
    // that event as the end.
    EXPECT_EQ(events[events.size() - 2].name, "scan:batch");
    // One progress per folder (done 1 to 30 in some order), then the final one.
    auto p = progress();
    ASSERT_EQ(p.size(), 31u);
    // Workers may emit in varying order, so the done values are checked as a set: 30 distinct
    // values from 1 to 30 mean none was skipped or repeated.
    std::set<std::size_t> dones;
    for (std::size_t i = 0; i < 30; ++i) dones.insert(std::get<0>(p[i]));
    EXPECT_EQ(dones.size(), 30u);
    EXPECT_EQ(*dones.begin(), 1u);
    EXPECT_EQ(*dones.rbegin(), 30u);
    std::set<std::string> in_batches;
    for (auto& e : sink->named("scan:batch"))
        for (auto& item : e.payload["items"]) in_batches.insert(item["path"].get<std::string>());
    // The batches together carry the same folders as the returned list, so a listener loses none
    // by relying on events.
    EXPECT_EQ(in_batches, std::set<std::string>(paths.begin(), paths.end()));
}

TEST_F(ScanTest, PathScanFlushesAfter400Ms) {
    auto paths = series(3);
    // Every reading of the clock is half a second later than the one before.
    auto ticks = std::make_shared<std::atomic<int>>(0);
    const auto start = std::chrono::steady_clock::now();
    // Two readings are at least 500 ms apart, past the 400 ms limit, so each record goes out
    // alone. The counter is atomic because workers may read the clock, and shared because an
    // atomic cannot be copied with the lambda.
    auto r = scan_paths_blocking("R", paths, false, [ticks, start] { return start + 500ms * (*ticks)++; });
    ASSERT_TRUE(r);
    EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{1, 1, 1}));
}

// Unlike the single-series call, a path scan does not fail on a missing folder: it drops it from
// the records but still counts it, so done can reach the total.
TEST_F(ScanTest, PathScanCountsFoldersWithoutRecords) {
    auto paths = series(2);
    paths.push_back((t / "gone").string());
    paths.push_back((t / ".hidden").string());
    chapter_dir(t / ".hidden/Ch 1");
    auto r = scan_paths_blocking("R", paths, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2u);
    std::set<std::string> labels;
    for (auto& [done, total, label] : progress()) {
        EXPECT_EQ(total, 4u);
        labels.insert(label);
    }
    EXPECT_EQ(labels, (std::set<std::string>{"", "S00", "S01", "gone", ".hidden"}));
    // Four folders, two of them without records, plus the final event.
    EXPECT_EQ(progress().size(), 5u);
}

TEST_F(ScanTest, StopSetBeforeTheScan) {
    auto paths = series(5);
    SCAN_STOP = true;
    auto r = scan_paths_blocking("R", paths, true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(sink->events().size(), 1u);
    // The final progress claims 5 of 5 although nothing was scanned: it marks the end of the run,
    // not the work done.
    EXPECT_EQ(progress(), (decltype(progress()){{5, 5, ""}}));
    // The statistics scan obeys the same flag and also answers with success and an empty list.
    EXPECT_TRUE(scan_library_stat_blocking(t.path().string(), std::nullopt)->empty());
    // The whole-root and single-series scans do not look at the flag.
    EXPECT_EQ(scan_library_impl(t.path().string(), [](auto, auto, auto&) {})->size(), 5u);
    EXPECT_TRUE(*scan_series_impl(paths[0]));
}

TEST_F(ScanTest, ShallowScanOpensNoArchive) {
    const fs::path s = t / "Zips";
    // Each archive holds two top-level folders, so it splits into two chapters once it is opened.
    for (int v = 1; v <= 3; ++v) write_zip_names(s / fmt::format("Book {}.cbz", v), {"A/1.jpg", "B/1.jpg"});
    OpenCounter opens({s});
    // Without a working counter the zero expected below would prove nothing.
    ASSERT_TRUE(opens.ok());

    auto shallow = scan_paths_blocking("R", {s.string()}, true);
    ASSERT_TRUE(shallow);
    ASSERT_EQ(shallow->size(), 1u);
    // Unopened, each archive stands for one chapter, and the pending flag tells the caller that
    // the number may grow.
    EXPECT_EQ((*shallow)[0].chapters, 3u);
    EXPECT_TRUE((*shallow)[0].chapters_pending);
    EXPECT_EQ(opens.take(".cbz"), 0u);

    auto full = scan_paths_blocking("R", {s.string()}, false);
    ASSERT_TRUE(full);
    // Three archives of two chapters give 6. Running this after the shallow scan also shows that
    // the provisional count is not reused.
    EXPECT_EQ((*full)[0].chapters, 6u);
    EXPECT_FALSE((*full)[0].chapters_pending);
    EXPECT_EQ((*full)[0].vols, 3u);
    EXPECT_GT(opens.take(".cbz"), 0u);

    // RAR files are never opened to be split, so they leave nothing pending.
    write_file(t / "Rars/a 1.cbr", "x");
    auto rars = scan_paths_blocking("R", {(t / "Rars").string()}, true);
    ASSERT_TRUE(rars);
    EXPECT_FALSE((*rars)[0].chapters_pending);
}

TEST(ShallowScanScope, SetsAndClearsTheThreadFlags) {
    TempDir t;
    write_zip_names(t / "a.cbz", {"A/1.jpg", "B/1.jpg"});
    SHALLOW_SAW_EXPANDABLE = true;  // left over from an earlier listing
    {
        ShallowScanScope scope;
        EXPECT_TRUE(SHALLOW_SCAN);
        // Entering the scope has cleared the leftover flag; otherwise it would report an
        // expandable archive before anything was listed.
        EXPECT_FALSE(scope.saw_expandable());
        EXPECT_EQ(list_chapters_flat_with(t.path()).size(), 1u);
        EXPECT_TRUE(scope.saw_expandable());
    }
    EXPECT_FALSE(SHALLOW_SCAN);
    // The same folder now lists both chapters, so the shallow result of one was not kept for
    // ordinary callers.
    EXPECT_EQ(list_chapters_flat_with(t.path()).size(), 2u);
}

TEST_F(ScanTest, ChangeStats) {
    chapter_dir(t / "a/Ch 1");
    fs::create_directories(t / "Empty");
    chapter_dir(t / ".hidden/Ch 1");
    write_file(t / "file.cbz", "x");
    const std::string root = t.path().string();
    const DirSignature a = dir_stat(t / "a");

    // Names must be direct children of the root. Those with separators or dots, and missing,
    // hidden or plain-file names, are dropped without an error, while a repeated name is answered
    // twice.
    auto only = scan_library_stat_blocking(root, std::vector<std::string>{"a", "../b", "c/d", "c\\d", ".", "..", "",
                                                                           "missing", "file.cbz", ".hidden", "a"});
    ASSERT_TRUE(only);
    ASSERT_EQ(only->size(), 2u);
    for (auto& s : *only) {
        EXPECT_EQ(s.path, (t / "a").string());
        EXPECT_EQ(s.mtime, a.newest_mtime);
        EXPECT_EQ(s.entries, 1u);
    }

    auto all = scan_library_stat_blocking(root, std::nullopt);
    ASSERT_TRUE(all);
    std::set<std::string> paths;
    for (auto& s : *all) paths.insert(s.path);
    // Without a name list, visible folders are reported even when they hold no chapters, since
    // finding that out would take a listing.
    EXPECT_EQ(paths, (std::set<std::string>{(t / "a").string(), (t / "Empty").string()}));
    EXPECT_EQ(scan_library_stat_blocking(root + "/file.cbz", std::nullopt).error(), "Not a folder: " + root + "/file.cbz");
}

// The thread count follows the argument between 1 and 4; zero still gives one, so a scan is not
// left without a worker.
TEST(ScanThreads, AtMostFour) {
    EXPECT_EQ(scan_threads_for(16), 4u);
    EXPECT_EQ(scan_threads_for(4), 4u);
    EXPECT_EQ(scan_threads_for(2), 2u);
    EXPECT_EQ(scan_threads_for(1), 1u);
    EXPECT_EQ(scan_threads_for(0), 1u);
}

TEST_F(ScanTest, Commands) {
    CommandTable table;
    register_scan_commands(table);
    for (const char* n :
         {"scan_library", "scan_library_stat", "scan_series", "scan_series_paths", "scan_series_paths_shallow"}) {
        ASSERT_TRUE(table.find(n)) << n;
        // Scans block on disk work, so each command must run on the pool.
        EXPECT_EQ(table.find(n)->mode, RunMode::Pool) << n;
    }
    Dispatcher d(table, Runtime::instance());
    chapter_dir(t / "S/Ch 1");
    // The trailing slash checks two things: record paths get no doubled separator, and events
    // repeat the root just as the caller wrote it, so it can be matched.
    const std::string root = t.path().string() + "/";

    auto lib = call_json(d, "scan_library", {{"root", root}});
    ASSERT_TRUE(lib) << lib.error();
    EXPECT_EQ(json_of(lib).size(), 1u);
    EXPECT_EQ(json_of(lib)[0]["path"], (t / "S").string());
    EXPECT_EQ(sink->named("scan:progress").back().payload,
              (Json{{"root", root}, {"done", 1}, {"total", 1}, {"label", ""}}));

    // A chapter folder with pages directly inside is accepted as a series of its own.
    EXPECT_TRUE(json_of(call_json(d, "scan_series", {{"path", (t / "S/Ch 1").string()}})).is_object());
    EXPECT_TRUE(json_of(call_json(d, "scan_series", {{"path", (t / "S/Ch 1/001.jpg").string()}})).is_null());
    EXPECT_EQ(call_json(d, "scan_series", {{"path", "/missing"}}).error(), "Not a folder: /missing");
    // A JSON null for "only" means no filter, the same as nullopt in the direct call.
    EXPECT_EQ(json_of(call_json(d, "scan_library_stat", {{"root", root}, {"only", nullptr}})).size(), 1u);
    EXPECT_EQ(json_of(call_json(d, "scan_library_stat", {{"root", root}, {"only", {"S", "S"}}})).size(), 2u);
    EXPECT_EQ(json_of(call_json(d, "scan_series_paths_shallow", {{"root", root}, {"paths", {(t / "S").string()}}})).size(),
              1u);
    // Leaving out an argument is refused before any scan, with a message naming both argument and
    // command.
    auto bad = call_json(d, "scan_series_paths", {{"root", root}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `paths` for command `scan_series_paths`")) << bad.error();
}
