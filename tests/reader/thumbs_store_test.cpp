/*
 * Tests what lies beneath the making of thumbnails: the size limit and its commands, pruning by
 * age, file names and keys, touching, start-up and the gate of maker slots. Test files are mostly
 * sparse, with just a size and a modification time, so limits of gigabytes can be tried without
 * filling the disk. The folder and the limit are process-wide and the first init fixes the folder,
 * so tests that call init run in a child process and report a failed check through its exit code.
 * The pruning tests hand their folder to prune directly and need no init.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "lib/dispatcher.h"
#include "reader/thumbs.h"
#include "reader/thumbs_commands.h"
#include "support/dispatch.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
constexpr std::uint64_t MiB = 1048576;

// A file of that apparent size that takes no disk space, modified `mtime` seconds after the epoch.
void sparse_file(const fs::path& p, std::uint64_t size, long mtime) {
    fs::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
    // Set last, because resizing the file would itself move the modification time to now.
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives entries in no fixed order, so the lists are sorted here and the
    // expected ones must be written in sorted order.
    std::sort(names.begin(), names.end());
    return names;
}

// The "threadsafe" style starts the test program anew for the child, which runs the test up to
// this statement. What the body does to the folder and the limit therefore stays in the child. The
// body returns before std::exit runs, so its TempDir is still cleaned up.
void expect_in_own_process(const std::function<int()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");
}

// 2^44 - 1 megabytes times 2^20 is 2^64 - 2^20, the largest product that fits. One megabyte more
// would be 2^64, which wraps to 0, so the result is held at the largest value instead.
TEST(ThumbCacheLimit, MegabytesToBytesSaturate) {
    struct Case {
        std::uint64_t mb, bytes;
    } cases[] = {
        {0, 0},
        {1, MiB},
        {2048, 2147483648ull},
        {17592186044415ull, 18446744073708503040ull},
        {17592186044416ull, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(thumbs::limit_mb_to_bytes(c.mb), c.bytes) << c.mb;
}

TEST(ThumbCacheLimit, CommandSetsTheLimitWithItsMinimum) {
    CommandTable table;
    register_all_commands(table);
    Dispatcher d(table, Runtime::instance());
    // Requests under 100 are raised to 100. 17592186044416 saturates to 2^64 - 1 bytes, which
    // holds only 17592186044415 whole megabytes, so it reads back one lower.
    struct Case {
        std::uint64_t mb, limit_mb;
    } cases[] = {
        {0, 100}, {50, 100}, {100, 100}, {101, 101}, {2048, 2048}, {17592186044416ull, 17592186044415ull},
        {17592186044415ull, 17592186044415ull},  // the last count that does not saturate
    };
    for (const auto& c : cases) {
        auto set = test::call_json(d, "set_thumb_cache_limit", {{"mb", c.mb}});
        ASSERT_TRUE(set) << set.error();
        EXPECT_EQ(test::json_of(*set), Json(nullptr));
        auto stats = test::call_json(d, "thumb_cache_stats", Json::object());
        ASSERT_TRUE(stats) << stats.error();
        EXPECT_EQ(test::json_of(*stats)["limit_mb"], c.limit_mb) << c.mb;
    }
    // Checks the limit left by the last row of the table, so that row has to stay last. It is the
    // exact product, not the saturated value.
    EXPECT_EQ(thumbs::limit_bytes(), 17592186044415ull * MiB);
    for (const Json& bad : {Json(-1), Json("5"), Json(1.5)}) {
        auto r = test::call_json(d, "set_thumb_cache_limit", {{"mb", bad}});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("invalid args `mb` for command `set_thumb_cache_limit`")) << r.error();
    }
    // The limit outlives this test, so the default is put back for tests that follow in the same
    // process.
    thumbs::set_limit_bytes(thumbs::DEFAULT_LIMIT_BYTES);
}

TEST(ThumbPrune, DownToThreeQuartersOldestFirst) {
    struct File {
        const char* name;
        std::uint64_t size;
        long mtime;
    };
    // Nothing goes while the total is within the limit; above it, the oldest go until three
    // quarters are reached. In the second case 100 MiB + 1 byte loses old.jpg and stands at 80 MiB
    // + 1, still over 75 MiB, then loses mid.jpg and stops at 55 MiB + 1. In the fourth, 1001
    // bytes lose 251 and land on the target of 750 exactly, so b.jpg stays.
    struct Case {
        const char* what;
        std::uint64_t limit;
        std::vector<File> files;
        std::vector<std::string> kept;
    } cases[] = {
        {"at the limit: nothing",
         100 * MiB,
         {{"a.jpg", 60 * MiB, 10}, {"b.jpg", 40 * MiB, 20}},
         {"a.jpg", "b.jpg"}},
        {"one byte over: oldest until at most 78,643,200 bytes",
         100 * MiB,
         {{"new.jpg", 30 * MiB, 400}, {"old.jpg", 20 * MiB, 100}, {"mid.jpg", 25 * MiB, 200},
          {"later.jpg", 25 * MiB + 1, 300}},
         {"later.jpg", "new.jpg"}},
        {"stops as soon as the target is reached",
         100 * MiB,
         {{"a.jpg", 2 * MiB, 1}, {"b.jpg", 100 * MiB, 2}, {"c.jpg", 10 * MiB, 3}},
         {"c.jpg"}},
        {"a target reached exactly",
         1000,
         {{"a.jpg", 251, 1}, {"b.jpg", 750, 2}},
         {"b.jpg"}},
        {"left-over temporary files count and go too",
         900,
         {{"x.jpg.tmp", 400, 1}, {"y.jpg", 300, 2}, {"z.jpg", 300, 3}},
         {"y.jpg", "z.jpg"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.files) sparse_file(dir / f.name, f.size, f.mtime);
        // Dividing before multiplying keeps the target from overflowing for a large limit. For 900
        // it is 225 * 3 = 675, and dropping the 400-byte temporary file from 1000 bytes leaves
        // 600.
        thumbs::prune(dir.path(), c.limit, c.limit / 4 * 3);
        EXPECT_EQ(names_in(dir.path()), c.kept) << c.what;
    }
}

TEST(ThumbPrune, LinksAndFoldersAreNeitherCountedNorFollowed) {
    TempDir dir, outside;
    sparse_file(outside / "big.jpg", 5000, 1);
    fs::create_directories(dir / "cache/sub");
    sparse_file(dir / "cache/sub/inner.jpg", 5000, 1);
    fs::create_symlink(outside / "big.jpg", dir / "cache/link.jpg");
    sparse_file(dir / "cache/a.jpg", 600, 2);
    sparse_file(dir / "cache/b.jpg", 600, 3);
    EXPECT_EQ(thumbs::folder_bytes(dir / "cache"), 1200u);
    // 1200 bytes are over the limit, and dropping a.jpg leaves 600, under the target. Had the 5000
    // bytes behind the link or in the subfolder been counted, b.jpg would have gone as well.
    thumbs::prune(dir / "cache", 1000, 750);
    EXPECT_EQ(names_in(dir / "cache"), (std::vector<std::string>{"b.jpg", "link.jpg", "sub"}));
    EXPECT_TRUE(fs::exists(outside / "big.jpg"));
    EXPECT_TRUE(fs::exists(dir / "cache/sub/inner.jpg"));
    thumbs::prune(dir / "missing", 0, 0);  // an unlistable folder is passed over
}

TEST(ThumbFiles, SameKeySameSha256Name) {
    // The name is the SHA-256 digest of the key's bytes in lowercase hex, followed by ".jpg".
    EXPECT_EQ(thumbs::cache_file_name("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.jpg");
    EXPECT_EQ(thumbs::cache_file_name(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.jpg");
    std::string key = thumbs::chapter_thumb_key("/lib/Séries", 0, 1700000000, 12);
    // Passes a separate copy, so the name must depend on the text of the key and not on the string
    // object.
    EXPECT_EQ(thumbs::cache_file_name(key), thumbs::cache_file_name(std::string(key)));
    EXPECT_NE(thumbs::cache_file_name(key), thumbs::cache_file_name(key + " "));
}

// The exact text matters because file names are hashes of it: another order of parts or another
// separator would leave stored thumbnails unreachable under their old names. An empty last part
// keeps its bar.
TEST(ThumbKeys, TextOfEachUse) {
    EXPECT_EQ(thumbs::page_thumb_key("/s/A", 1, 22, "%20x"), "page|/s/A|1|22|%20x");
    EXPECT_EQ(thumbs::page_thumb_key("/s/A", 0, 0, ""), "page|/s/A|0|0|");
    EXPECT_EQ(thumbs::chapter_thumb_key("/s/A", 3, 1700000000, 7), "chapter|v2|/s/A|3|1700000000|7");
    EXPECT_EQ(thumbs::remote_key(300, "/s/A", 0, 0, 5, 6, 1700000000123), "remote|300|/s/A|0|0|5|6|1700000000123");
}

TEST(ThumbTouch, NewModificationTimeOnlyAndNeverCreates) {
    TempDir dir;
    test::write_file(dir / "t.jpg", "content");
    // The access and modification times start out different and old, so a touch that moved the
    // access time too would be noticed.
    timespec old[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "t.jpg").c_str(), old, 0), 0);
    // Five seconds of slack, since the time a file system stamps on a file can lag a little behind
    // system_clock.
    auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    // Pruning goes by modification time, so a touched thumbnail moves to the end of the order of
    // removal.
    thumbs::touch(dir / "t.jpg");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "t.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_GE(st.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before));
    EXPECT_EQ(test::read_file(dir / "t.jpg"), "content");
    thumbs::touch(dir / "missing.jpg");
    EXPECT_FALSE(fs::exists(dir / "missing.jpg"));
}

TEST(ThumbsInit, FolderOnceNothingCreatedAndPruningStarted) {
    expect_in_own_process([] {
        TempDir dir;
        if (thumbs::cache_path("k") || thumbs::cache_dir()) return 1;  // off before init
        if (thumbs::used_bytes() != 0) return 2;
        thumbs::set_limit_bytes(0);  // only recorded: there is no folder to prune yet
        if (thumbs::limit_bytes() != thumbs::MIN_LIMIT_BYTES) return 3;
        thumbs::set_limit_bytes(thumbs::DEFAULT_LIMIT_BYTES);

        thumbs::init(dir / "empty");
        if (fs::exists(dir / "empty")) return 4;  // the folder appears with the first thumbnail
        // A second init changes nothing: the folder stays the "thumbs" subfolder of the first one.
        thumbs::init(dir / "other");
        if (thumbs::cache_dir() != dir / "empty/thumbs") return 5;
        if (thumbs::cache_path("abc") != dir / "empty/thumbs" /
                                             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.jpg")
            return 6;
        return 0;
    });
    expect_in_own_process([] {
        TempDir dir;
        auto root = dir / "cache/thumbs";
        // Both files must be there before init, which starts the pruning. Losing old.jpg leaves 1
        // GiB, already under the target, so new.jpg stays.
        sparse_file(root / "old.jpg", 3 * 512 * MiB, 1000);
        sparse_file(root / "new.jpg", 1024 * MiB, 2000);
        thumbs::init(dir / "cache");  // 2.5 GiB against the 2 GiB default: down to 1.5 GiB
        (void)test::eventually([&] { return !fs::exists(root / "old.jpg"); });
        // Covers a timeout of the wait above as well, since old.jpg would then still be listed;
        // that is why the result of the wait is dropped.
        if (names_in(root) != std::vector<std::string>{"new.jpg"}) return 1;
        return 0;
    });
}

TEST(ThumbCacheStats, WholeMegabytesOfTheFolder) {
    expect_in_own_process([] {
        TempDir dir;
        thumbs::init(dir / "cache");
        // One byte short of a megabyte rounds down to 0. The one-byte file added further down
        // makes it exactly 1.
        sparse_file(dir / "cache/thumbs/a.jpg", MiB - 1, 1000);
        auto stats = thumbs::thumb_cache_stats();
        if (stats.used_mb != 0 || stats.limit_mb != 2048) return 1;
        sparse_file(dir / "cache/thumbs/b.jpg", 1, 1000);
        fs::create_directories(dir / "cache/thumbs/folder");
        if (thumbs::thumb_cache_stats().used_mb != 1 || thumbs::used_bytes() != MiB) return 2;
        // Raised to the minimum of 100 MB, which is still far above the single megabyte stored, so
        // the files stay and used_mb remains 1.
        thumbs::set_limit_bytes(0);
        stats = thumbs::thumb_cache_stats();
        if (stats.limit_mb != 100) return 3;
        if (Json(stats) != Json{{"limit_mb", 100}, {"used_mb", 1}}) return 4;
        return 0;
    });
}

TEST(ThumbGate, OneMakerPerProcessorAtATimeAndSlotsComeBack) {
    const int width = int(thumbs::max_makers());
    EXPECT_GE(width, 3);
    std::mutex mutex;
    std::condition_variable cv;
    int active = 0, most = 0, done = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < width + 5; ++i)
        threads.emplace_back([&] {
            // The permit is taken before the mutex: a thread that waited for a slot with the mutex
            // held would block the threads that have one. Being declared first, it is also given
            // back last, after the mutex is unlocked.
            thumbs::Permit permit;
            std::unique_lock lock(mutex);
            most = std::max(most, ++active);
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
            --active;
            ++done;
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return active == width; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(active, width);  // the other five wait for a slot
        // Set under the mutex, so that a thread between testing the flag and going to sleep cannot
        // miss the wake-up. The five late threads find it already set and pass straight through.
        release = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    EXPECT_EQ(most, width);
    EXPECT_EQ(done, width + 5);
    // A maker that fails abruptly gives its slot back.
    for (int i = 0; i < 5; ++i) {
        // Unwinding destroys the permit before the handler is entered, which is what returns the
        // slot.
        try {
            thumbs::Permit permit;
            throw std::runtime_error("decoder crashed");
        } catch (const std::runtime_error&) {
        }
    }
    // Every slot taken at once would wait forever if one had leaked.
    std::vector<std::unique_ptr<thumbs::Permit>> all;
    // The permits are kept together until the test ends, so the loop needs `width` free slots at
    // the same time. Taking and dropping them one by one would pass with a single slot left.
    for (int i = 0; i < width; ++i) all.push_back(std::make_unique<thumbs::Permit>());
}

}  // namespace
}  // namespace kavrel
