/*
 * Checks which file changes count as library changes: first with pure functions on names and
 * batches, then with a live watcher on a real tree, and last through the test host's event stream.
 * The live tests share a fixture that builds the tree, installs a capturing sink and counts
 * "library:changed" events after a change. Timing matters throughout, because the watcher gathers
 * changes for about two seconds before it reports. Table cases run in order on one tree, so later
 * ones may depend on files that earlier ones made or renamed.
 */
#include "library/watcher.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library/watcher_filter.h"
#include "support/capture_sink.h"
#include "support/dispatch.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

// The name is trimmed of white space, Unicode kinds included, and must then start with "optimized"
// and an ordinary space, in upper or lower case. A tab in that place doesn't match. Only the name
// is looked at, so "optimized cover.jpg" matches although it looks like a file.
TEST(WatcherFilter, OptimizerOutputNames) {
    struct Case {
        std::string name;
        bool optimizer;
    };
    const Case cases[] = {
        {"optimized images (webp)", true},
        {"Optimized CBZ (avif, grayscale)", true},
        {"  optimized x", true},
        {"\u3000OPTIMIZED x\u00a0", true},
        {"optimized cover.jpg", true},
        {"optimized", false},
        {"optimized ", false},  // trimmed to nine bytes
        {"optimizedimages", false},
        {"optimized\tx", false},
        {"not optimized x", false},
        {"volumes cbz", false},
        {"chapters", false},
        {"optimized \xff", false},  // not UTF-8: passed over
    };
    for (const auto& c : cases) EXPECT_EQ(is_optimizer_output_name(c.name), c.optimizer) << c.name;
}

TEST(WatcherFilter, BatchesByComponentsBelowTheRoot) {
    // The kind is Create throughout, so the outcomes below differ by path alone.
    auto ev = [](std::vector<fs::path> paths) { return FsEvent{ChangeKind::Create, std::move(paths)}; };
    // The first root lies inside a folder whose own name fits the optimizer rule and ends in a
    // separator. Both details would upset a filter that tested whole paths or compared plain
    // strings.
    const std::vector<fs::path> roots = {"/lib/optimized old/root/", "/other"};
    struct Case {
        std::vector<FsEvent> batch;
        bool changes;
    };
    // A batch counts as soon as one of its paths has no optimizer component below its root. An
    // empty batch has no such path and doesn't count.
    const std::vector<Case> cases = {
        {{}, false},
        {{ev({"/other/S/optimized webp/1.webp"})}, false},
        {{ev({"/other/S/optimized webp"})}, false},
        {{ev({"/other/S/1.jpg"})}, true},
        // Only what lies below the root is tested, so a root inside such a folder is watched.
        {{ev({"/lib/optimized old/root/S/1.jpg"})}, true},
        {{ev({"/lib/optimized old/root/S/optimized a/1.jpg"})}, false},
        // Outside every root the whole path is tested.
        {{ev({"/elsewhere/optimized a/1.jpg"})}, false},
        {{ev({"/elsewhere/1.jpg"})}, true},
        // "/otherx" is not below "/other": components are compared whole.
        {{ev({"/otherx/optimized a/1.jpg"})}, false},
        {{ev({"/other/S/optimized a/1.jpg"}), ev({"/other/S/2.jpg"})}, true},
        {{ev({"/other/S/optimized a/x", "/other/S/x"})}, true},  // a rename out of the folder
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(batch_changes_library(roots, cases[i].batch), cases[i].changes) << i;
}

constexpr auto ARRIVES = 15s;  // generous: the debounce itself takes about 2 s
constexpr auto QUIET = 3s;     // after the debounce (about 2 s), long enough for any further event

// The members are initialised in the order they are declared, so root can use dir and series can
// use root. The watcher comes last and is thus destroyed first, while the folder and the sink
// still exist.
struct WatcherTree : ::testing::Test {
    TempDir dir;
    fs::path root = dir / "lib";
    fs::path series = root / "Series";
    std::shared_ptr<test::CaptureSink> sink = std::make_shared<test::CaptureSink>();
    LibraryWatcher watcher;

    // The tree is written before a test starts to watch, so these files are not among the changes
    // under test. The optimizer folder has a leading space in its name, and its old.cbz is there
    // for a later test to remove.
    void SetUp() override {
        write_file(series / "ch1" / "001.jpg", "a");
        write_file(series / " Optimized CBZ (avif, grayscale)" / "old.cbz", "z");
        set_event_sink(sink);
    }
    void TearDown() override {
        // An empty root list ends the watch. It comes before the sink is taken away, so the sink
        // stays installed for as long as the watch is on.
        ASSERT_TRUE(watcher.watch({}));
        set_event_sink(nullptr);
    }

    void watch(std::vector<std::string> roots) {
        ASSERT_TRUE(watcher.watch(roots));
    }
    std::size_t changed() const { return sink->named("library:changed").size(); }
    // The number of events the change caused: waits for the expected ones, then for quiet.
    std::size_t events_after(const std::function<void()>& change, std::size_t expected) {
        // Events left from an earlier change are dropped first, so the count belongs to this
        // change alone.
        sink->clear();
        change();
        // The result of the wait is not used, because the count returned at the end decides. If
        // the event never comes, this gives up after ARRIVES.
        if (expected > 0) sink->wait_count("library:changed", expected, ARRIVES);
        // With an expected count of 0 this sleep is the whole wait: 3 s against a debounce of
        // about 2 s. With a higher count it gives surplus events time to show up.
        std::this_thread::sleep_for(QUIET);
        return changed();
    }
    // A failed ASSERT returns from this helper only. The test is marked as failed but goes on.
    static void sh(const std::string& line) { ASSERT_EQ(test::run(line), 0) << line; }
    // Single quotes keep a name such as "Chapter 1" together as one shell word. The path itself
    // must not contain a single quote.
    static std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
};

// The order of the cases is part of the test: ch1 is renamed to "Chapter 1", then 02.jpg is
// written there, appended to and removed. Moving or dropping one case breaks those that build on
// it.
TEST_F(WatcherTree, ChangesThatCountGiveOneEventEach) {
    watch({root.string()});
    ASSERT_EQ(watcher.kept_roots(), std::vector<fs::path>{root});
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"deep create", [&] { write_file(series / "ch2" / "a" / "b" / "c" / "001.jpg", "x"); }},
        {"write into a folder made after the watch", [&] { write_file(series / "ch2" / "a" / "002.jpg", "y"); }},
        {"rename a file", [&] { fs::rename(series / "ch1" / "001.jpg", series / "ch1" / "01.jpg"); }},
        {"rename a folder", [&] { fs::rename(series / "ch1", series / "Chapter 1"); }},
        {"write below the renamed folder", [&] { write_file(series / "Chapter 1" / "02.jpg", "n"); }},
        {"append to a file", [&] { sh("printf more >> " + q(series / "Chapter 1" / "02.jpg")); }},
        {"remove a file", [&] { fs::remove(series / "Chapter 1" / "02.jpg"); }},
        {"a folder named optimized alone", [&] { write_file(series / "optimized" / "1.webp", "w"); }},
        {"a folder named optimizedimages", [&] { write_file(series / "optimizedimages" / "1.webp", "w"); }},
        {"inside and outside an optimizer folder at once", [&] {
             // Two files are written, one ignored and one counted. Both fall within one debounce,
             // so a single event is expected, and the ignored path must not hide the other.
             write_file(series / "optimized images (webp)" / "1.webp", "w");
             write_file(series / "extra.jpg", "e");
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(events_after(c.change, 1), 1u) << c.what;
}

// Two hundred new files in a new folder are reported as a group. The exact count depends on how
// long the writing takes, hence a range in place of a fixed number.
TEST_F(WatcherTree, ACopyGivesEventsPerBatchNotPerFile) {
    watch({root.string()});
    const auto n = events_after([&] {
        for (int i = 0; i < 200; ++i) write_file(series / "big" / (std::to_string(i) + ".jpg"), "page");
    }, 1);
    // A copy that outlasts one tick may settle in two batches.
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 2u);
}

// Two sorts of change stay silent here: those under or at an optimizer name, and those that touch
// only a file's mode or times or merely read it.
TEST_F(WatcherTree, ChangesThatDoNotCount) {
    watch({root.string()});
    const auto page = series / "ch1" / "001.jpg";
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a new optimizer folder and its files", [&] {
             write_file(series / "optimized images (webp)" / "ch1" / "001.webp", "w");
         }},
        {"into an optimizer folder with white space before its name", [&] {
             // Adding and removing are both tried, since a filter that looked at new files only
             // would report the removal.
             write_file(series / " Optimized CBZ (avif, grayscale)" / "v1.cbz", "w");
             fs::remove(series / " Optimized CBZ (avif, grayscale)" / "old.cbz");
         }},
        {"a file named optimized ... in the series", [&] { write_file(series / "optimized cover.jpg", "c"); }},
        {"chmod", [&] { sh("chmod 600 " + q(page)); }},
        {"touch -a", [&] { sh("touch -a " + q(page)); }},
        {"touch, both times", [&] { sh("touch -d 2001-01-01 " + q(page)); }},
        {"read", [&] { sh("cat " + q(page) + " > /dev/null"); }},
    };
    // Each case costs the full quiet period, so these seven take about 21 s.
    for (const auto& c : cases) EXPECT_EQ(events_after(c.change, 0), 0u) << c.what;
}

TEST_F(WatcherTree, WatchingAgainReplacesTheWatch) {
    const fs::path other = dir / "other";
    fs::create_directories(other);
    watch({root.string()});
    watch({other.string()});
    EXPECT_EQ(watcher.kept_roots(), std::vector<fs::path>{other});
    // The first root is no longer watched, so a file that would have given an event before now
    // gives none.
    EXPECT_EQ(events_after([&] { write_file(series / "new.jpg", "n"); }, 0), 0u);
    EXPECT_EQ(events_after([&] { write_file(other / "S" / "1.jpg", "n"); }, 1), 1u);

    // The same roots again: a fresh watcher that still works.
    watch({other.string()});
    EXPECT_EQ(events_after([&] { write_file(other / "S" / "2.jpg", "n"); }, 1), 1u);

    // An empty list is a valid request that stops watching and leaves no kept roots.
    watch({});
    EXPECT_TRUE(watcher.kept_roots().empty());
    EXPECT_EQ(events_after([&] { write_file(other / "S" / "3.jpg", "n"); }, 0), 0u);
}

TEST_F(WatcherTree, OnlyOnlineLocalRootsAreWatched) {
    write_file(dir / "file.txt", "f");
    const std::string nfs = (dir / "nfs").string(), hang = (dir / "hang").string();
    fs::create_directories(nfs);
    fs::create_directories(hang);
    // The flag is shared and captured by value, so a probe still waiting on another thread keeps
    // it alive even after this function has ended.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto probe = [nfs, hang, gate](const std::string& r) {
        // An ordinary local folder is described as an nfs root, so no real mount is needed.
        // Writing into it later shows that it was truly left out.
        if (r == nfs) return netfs::RootInfo{r, true, true, "nfs"};
        if (r == hang)
            while (!gate->load()) std::this_thread::sleep_for(10ms);
        return netfs::probe_blocking(r);
    };
    // The call has to return while the gate is still closed. It therefore can't wait for the
    // hanging probe to finish, and it succeeds even though none of the four roots can be kept.
    ASSERT_TRUE(watcher.watch({(dir / "missing").string(), (dir / "file.txt").string(), nfs, hang}, probe));
    // Lets the waiting probe leave its loop.
    gate->store(true);
    EXPECT_TRUE(watcher.kept_roots().empty());
    EXPECT_EQ(events_after([&] { write_file(fs::path(nfs) / "S" / "1.jpg", "n"); }, 0), 0u);

    // A root given with a trailing separator and next to a missing one is kept as it was given.
    const std::string spelled = root.string() + "/";
    ASSERT_TRUE(watcher.watch({(dir / "missing").string(), spelled}, probe));
    EXPECT_EQ(watcher.kept_roots(), std::vector<fs::path>{fs::path(spelled)});
    // The trailing separator must not upset the split into components: below this root the path is
    // still "Series/optimized x/1.jpg", which is ignored.
    EXPECT_EQ(events_after([&] { write_file(series / "optimized x" / "1.jpg", "n"); }, 0), 0u);
    EXPECT_EQ(events_after([&] { write_file(series / "2.jpg", "n"); }, 1), 1u);
}

TEST(WatchLibraryCommand, EventsReachTheTestHost) {
    test::TesthostProcess host;
    test::EventStream events(host.port());
    // The stream has to be connected before the change is made, or the event could be sent with
    // nobody listening.
    ASSERT_TRUE(events.wait_connected());
    TempDir dir;
    fs::create_directories(dir / "Series");

    auto a = host.call("watch_library", Json{{"roots", {dir.path().string()}}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, "null");
    // The ch1 folder doesn't exist when the watch begins, so this also covers a folder created
    // afterwards.
    write_file(dir / "Series" / "ch1" / "001.jpg", "x");
    auto e = events.wait_for("library:changed", ARRIVES);
    ASSERT_TRUE(e.has_value());
    // The event carries no data. A listener learns that something changed, not what.
    EXPECT_TRUE(e->data.is_null());

    // A string where a list belongs is refused with status 400 and a text that names both the
    // argument and the command.
    a = host.call("watch_library", R"({"roots": "x"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(a.body.starts_with("invalid args `roots` for command `watch_library`: ")) << a.body;
    // Ends the watch while the folder still exists. The folder is declared after the host and so
    // is removed before the host goes away.
    EXPECT_EQ(host.call("watch_library", R"({"roots": []})").status, 200);
}

}  // namespace
}  // namespace kavrel::library
