/*
 * Drives the chapter listing cache with a clock moved by hand and a builder that counts its calls,
 * so a hit and a rebuild can be told apart. An entry is served while it is less than 30 s old and
 * the folder's signature from dir_stat, the newest entry time and the number of visible entries,
 * stays the same. Further tests cover the limit of 32 entries, callers on several threads and the
 * process-wide cache.
 */
#include "library/listing_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "library/chapter_fixture.h"
#include "library/chapter_listing.h"
#include "support/eventually.h"

using namespace kavrel::library;
using namespace kavrel::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

namespace {

// A cache on a clock the test moves, counting the listings it builds.
struct Fixture {
    // Both lambdas below hold a pointer to this object, so a Fixture has to stay where it was
    // built.
    TimePoint now{};
    std::atomic<int> builds{0};
    ChapterListingCache cache{[this] { return now; },
                              [this](const fs::path& p) {
                                  ++builds;
                                  return list_chapters_impl(p, true);
                              }};
};

// Works on the real file clock, not on the Fixture's; moving one leaves the other alone.
void set_mtime(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

}  // namespace

TEST(DirStat, CountsVisibleEntriesAndNewestSecond) {
    TempDir t;
    // A missing folder has the same signature as one with only ignored files: no time and no
    // entries.
    EXPECT_EQ(dir_stat(t / "missing"), (DirSignature{0, 0}));
    for (const char* n : {".hidden", "desktop.ini", "Thumbs.DB", ".git"}) write_file(t / n, "x");
    EXPECT_EQ(dir_stat(t.path()), (DirSignature{0, 0}));

    chapter_dir(t / "Ch 1");
    write_file(t / "a.cbz", "x");
    set_mtime(t / "Ch 1", 500);
    set_mtime(t / "a.cbz", 100);
    // The target is dated 100 s back and the link is made now, so a stat that followed the link
    // would give the older time.
    fs::create_symlink(t / "a.cbz", t / "link.cbz");  // the link's own time counts
    auto link_time = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(fs::file_time_type::clock::now()).time_since_epoch());
    auto sig = dir_stat(t.path());
    EXPECT_EQ(sig.entry_count, 3u);
    EXPECT_NEAR(double(sig.newest_mtime), double(link_time.count()), 5);
    fs::remove(t / "link.cbz");
    // With the link gone a.cbz, 100 s old, is newer than Ch 1 at 500 s. The time is read back from
    // the disk and cut to whole seconds, as the signature holds it.
    auto a_time = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(fs::last_write_time(t / "a.cbz")).time_since_epoch());
    EXPECT_EQ(dir_stat(t.path()), (DirSignature{std::uint64_t(a_time.count()), 2}));
}

TEST(ListingCache, FreshForTwentyNineWholeSeconds) {
    TempDir t;
    chapter_dir(t / "Ch 1");
    Fixture f;
    auto first = f.cache.get(t.path());
    ASSERT_EQ(first->size(), 1u);
    // 29.9 s counts as 29 whole seconds, still fresh; the next 100 ms make it 30 and the entry
    // stale.
    f.now += 29900ms;
    EXPECT_EQ(f.cache.get(t.path()), first);
    EXPECT_EQ(f.builds, 1);
    f.now += 100ms;  // 30 s after storing
    auto second = f.cache.get(t.path());
    EXPECT_NE(second, first);
    EXPECT_EQ(f.builds, 2);
    f.now += 29s;  // stored anew at 30 s, so fresh until 60 s
    EXPECT_EQ(f.cache.get(t.path()), second);
    EXPECT_EQ(f.builds, 2);
}

TEST(ListingCache, SignatureChangesListAfresh) {
    TempDir t;
    chapter_dir(t / "Ch 1");
    set_mtime(t / "Ch 1", 100);
    Fixture f;
    f.cache.get(t.path());
    // Hidden files and thumbs.db change nothing; neither does a change deeper in the tree.
    write_file(t / ".thumbs", "x");
    write_file(t / "THUMBS.DB", "x");
    write_file(t / "Ch 1/001.jpg", "new contents");
    // Writing inside Ch 1 can move that folder's own time, which is part of the signature, so it
    // is set back. What remains is a change the signature cannot see.
    set_mtime(t / "Ch 1", 100);
    EXPECT_EQ(f.cache.get(t.path())->size(), 1u);
    EXPECT_EQ(f.builds, 1);
    // A new chapter changes the count.
    chapter_dir(t / "Ch 2");
    set_mtime(t / "Ch 2", 100);
    EXPECT_EQ(f.cache.get(t.path())->size(), 2u);
    EXPECT_EQ(f.builds, 2);
    // A rename keeps count and times: seen only once the entry is 30 s old.
    fs::rename(t / "Ch 2", t / "Ch 3");
    EXPECT_EQ(f.cache.get(t.path())->back().label, "Ch 2");
    f.now += 30s;
    EXPECT_EQ(f.cache.get(t.path())->back().label, "Ch 3");
}

TEST(ListingCache, MissingFolderIsCachedThenSeenWhenCreated) {
    TempDir t;
    Fixture f;
    auto p = t / "series";
    EXPECT_TRUE(f.cache.get(p)->empty());
    EXPECT_TRUE(f.cache.get(p)->empty());
    EXPECT_EQ(f.builds, 1);
    // The clock has not moved: the entry count going from 0 to 1 is what drops the cached empty
    // listing.
    chapter_dir(p / "Ch 1");
    EXPECT_EQ(f.cache.get(p)->size(), 1u);
    EXPECT_EQ(f.builds, 2);
    EXPECT_EQ(f.cache.get(t / "series/")->size(), 1u);  // a trailing separator is the same key
    EXPECT_EQ(f.builds, 2);
}

TEST(ListingCache, OldestStoredIsEvictedFirst) {
    TempDir t;
    Fixture f;
    // None of these folders exist, yet each takes a slot. The 10 ms steps give every entry its own
    // storing time and add up to 0.32 s, far too little for one to expire.
    for (int i = 0; i < 32; ++i) {
        f.cache.get(t / ("s" + std::to_string(i)));
        f.now += 10ms;
    }
    EXPECT_EQ(f.cache.size(), 32u);
    f.cache.get(t / "s0");  // a hit does not protect it
    EXPECT_EQ(f.builds, 32);
    // The 33rd key pushes out s0, the first stored, although it was read just before. So s1 is
    // still a hit, and s0 needs build number 34.
    f.cache.get(t / "s32");
    EXPECT_EQ(f.cache.size(), 32u);
    EXPECT_EQ(f.builds, 33);
    f.cache.get(t / "s1");
    EXPECT_EQ(f.builds, 33);
    f.cache.get(t / "s0");
    EXPECT_EQ(f.builds, 34);
}

TEST(ListingCache, OneBuildForConcurrentCallers) {
    TempDir t;
    chapter_dir(t / "Ch 1");
    std::atomic<int> builds{0};
    std::promise<void> entered;
    ChapterListingCache cache({}, [&](const fs::path& p) {
        // A promise can be set only once. Guarding on the first build lets an unwanted second one
        // show up in the count instead of throwing.
        if (++builds == 1) entered.set_value();
        std::this_thread::sleep_for(200ms);  // the second caller arrives meanwhile
        return list_chapters_impl(p, true);
    });
    auto a = std::async(std::launch::async, [&] { return cache.get(t.path()); });
    // The second caller starts only once the first is inside its build, so it must join that build
    // or start another.
    ASSERT_EQ(entered.get_future().wait_for(HANG_GUARD), std::future_status::ready);
    auto b = std::async(std::launch::async, [&] { return cache.get(t.path()); });
    ASSERT_EQ(a.wait_for(HANG_GUARD), std::future_status::ready);
    ASSERT_EQ(b.wait_for(HANG_GUARD), std::future_status::ready);
    auto la = a.get(), lb = b.get();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(la->size(), 1u);
}

TEST(ListingCache, DifferentSeriesBuildInParallel) {
    TempDir t;
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0;
    bool both = false;
    ChapterListingCache cache({}, [&](const fs::path&) {
        // wait_for releases the mutex while it waits, which lets the other build in to raise
        // inside to 2 and wake this one.
        std::unique_lock lock(mu);
        ++inside;
        cv.notify_all();
        // Each build waits until the other series is being built too.
        both = cv.wait_for(lock, 10s, [&] { return inside == 2; });
        return std::vector<Chapter>{};
    });
    auto a = std::async(std::launch::async, [&] { return cache.get(t / "a"); });
    auto b = std::async(std::launch::async, [&] { return cache.get(t / "b"); });
    ASSERT_EQ(a.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(both);
}

TEST(ListingCache, ProcessWideCacheServesTheListing) {
    TempDir t;
    chapter_dir(t / "Ch 2");
    // Created in reverse, so the expected order comes from the listing's sorting.
    chapter_dir(t / "Ch 1");
    auto a = list_chapters_cached(t.path());
    EXPECT_EQ(labels(*a), (std::vector<std::string>{"Ch 1", "Ch 2"}));
    // The same pointer, not just equal contents: the second call got the stored listing.
    EXPECT_EQ(list_chapters_cached(t.path()), a);
}
