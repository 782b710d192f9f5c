/*
 * Tests how thumbs::get_or_make answers from the cache folder, or else asks a page source, shrinks
 * the page to a JPEG and stores it. The sources are lambdas that count their calls, so a test can
 * tell a cache hit, where the count stays put, from a fresh make. The concurrent tests use sources
 * that block inside the maker until released, which lets a test fill the slots, look at the state
 * and then let the makers go on. The cache folder is process-wide state, so tests start from a
 * fresh one.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "reader/thumbs.h"
#include "reader/thumbs_fixture.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::text_of;

// `calls` is held by reference and must outlive the source, while `page` is copied, so the source
// can be asked again and gives the same page. A null page stands for a source that has nothing.
thumbs::Source counted(std::atomic<int>& calls, std::optional<thumbs::SourcePage> page) {
    return [&calls, page]() {
        ++calls;
        return page;
    };
}

thumbs::SourcePage page_of(const test::PageFile& f) { return {f.name, {f.bytes.begin(), f.bytes.end()}}; }

TEST(GetOrMake, MissMakesAFittedJpegAndStoresItHitTouchesIt) {
    auto dir = test::fresh_thumbs_dir();
    std::atomic<int> calls = 0;
    auto source = counted(calls, page_of(test::jpeg("p.jpg", 1000, 1600)));
    // The page is scaled by the smaller of 240/1000 = 0.24 and 360/1600 = 0.225, so it comes out
    // 225 by 360: the height fills the box and the width stays inside it.
    auto made = thumbs::get_or_make("page|/s|0|0|", 240, 360, source);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->mime, "image/jpeg");
    EXPECT_EQ(calls, 1);
    auto id = test::identify_bytes(text_of(made->bytes));
    EXPECT_EQ(id.format, "JPEG");
    EXPECT_EQ(id.width, 225);
    EXPECT_EQ(id.height, 360);
    EXPECT_EQ(id.quality, 80);

    auto file = *thumbs::cache_path("page|/s|0|0|");
    EXPECT_EQ(test::files_in(dir), std::vector<std::string>{file.filename().string()});  // no temporary left
    EXPECT_EQ(test::read_file(file), text_of(made->bytes));

    // Backdates the file, so that the touch made by the hit shows as a later modification time
    // without waiting for the clock to move on.
    timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    auto hit = thumbs::get_or_make("page|/s|0|0|", 240, 360, source);
    ASSERT_TRUE(hit);
    EXPECT_EQ(calls, 1);  // the source is not asked on a hit
    EXPECT_EQ(hit->bytes, made->bytes);
    EXPECT_EQ(hit->mime, "image/jpeg");
    EXPECT_GT(fs::last_write_time(file), fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1000)));
}

TEST(GetOrMake, ACachedFileThatIsNoWholeJpegIsMadeAgain) {
    // Cache files are not flushed to disk, so a crash of the system can leave one empty or cut short.
    auto dir = test::fresh_thumbs_dir();
    std::atomic<int> calls = 0;
    auto source = counted(calls, page_of(test::jpeg("p.jpg", 400, 600)));
    auto made = thumbs::get_or_make("page|/s|0|1|", 120, 180, source);
    ASSERT_TRUE(made);
    auto file = *thumbs::cache_path("page|/s|0|1|");
    const std::string whole = text_of(made->bytes);
    // Empty, half, one byte short, and full length but all zeros. The last has the right size, so
    // a check of the size alone would take it for whole.
    const std::string torn[] = {"", whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 1),
                                std::string(whole.size(), '\0')};
    for (const auto& t : torn) {
        test::write_file(file, t);
        // The count starts again for each torn file, so exactly one call means that this file was
        // turned down and made once.
        calls = 0;
        auto again = thumbs::get_or_make("page|/s|0|1|", 120, 180, source);
        ASSERT_TRUE(again) << t.size();
        EXPECT_EQ(calls, 1) << t.size();
        EXPECT_EQ(again->bytes, made->bytes) << t.size();
        EXPECT_EQ(test::read_file(file), whole) << t.size();
    }
    EXPECT_EQ(test::files_in(dir), std::vector<std::string>{file.filename().string()});
}

TEST(GetOrMake, PageThatCannotBeDecodedIsAnsweredAsItIsAndNotStored) {
    auto dir = test::fresh_thumbs_dir();
    // The literal is split after \x1C because the hex escape would otherwise swallow the "f" of
    // "ftyp". The length, 4 + 8 + 4 + 12 = 28, is passed because the text holds zero bytes, and a
    // string built without it would stop at the first one.
    std::string avif("\0\0\0\x1C" "ftypavif\0\0\0\0avifmif1miaf", 28);
    // "scan.webp" holds plain text and is still answered as image/webp, so there the type follows
    // the name and not the content. A name without an extension falls back to image/jpeg.
    struct Case {
        std::string name, bytes, mime;
    } cases[] = {
        {"broken.png", "\x89PNG\r\n\x1A\n but nothing after", "image/png"},
        {"page.avif", avif, "image/avif"},
        {"scan.webp", "not a picture at all", "image/webp"},
        {"noext", "garbage", "image/jpeg"},
    };
    for (const auto& c : cases) {
        std::atomic<int> calls = 0;
        auto source = counted(calls, thumbs::SourcePage{c.name, {c.bytes.begin(), c.bytes.end()}});
        // Both rounds use the same key: had the first answer been stored, the count would stay at
        // 1 in the second.
        for (int round = 1; round <= 2; ++round) {
            auto got = thumbs::get_or_make("k|" + c.name, 240, 360, source);
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(text_of(got->bytes), c.bytes) << c.name;
            EXPECT_EQ(got->mime, c.mime) << c.name;
            EXPECT_EQ(calls, round) << c.name;  // decoded again on every request
        }
    }
    EXPECT_TRUE(test::files_in(dir).empty());
}

TEST(GetOrMake, NothingFromTheSourceIsNothing) {
    auto dir = test::fresh_thumbs_dir();
    std::atomic<int> calls = 0;
    EXPECT_FALSE(thumbs::get_or_make("none", 240, 360, counted(calls, std::nullopt)));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(test::files_in(dir).empty());
}

TEST(GetOrMake, StoresWhereTheSharedTemporaryNameIsTaken) {
    // Each writer has a temporary file of its own, so a stale or foreign "<hex>.jpg.tmp" is harmless.
    auto dir = test::fresh_thumbs_dir();
    auto file = *thumbs::cache_path("busy");
    auto shared_temp = file;
    shared_temp.replace_extension(".jpg.tmp");
    // A folder of that name cannot be opened for writing, so a maker that used the shared name
    // would fail to store its thumbnail.
    fs::create_directories(shared_temp);
    std::atomic<int> calls = 0;
    auto made = thumbs::get_or_make("busy", 100, 100, counted(calls, page_of(test::jpeg("p.jpg", 300, 200))));
    ASSERT_TRUE(made);
    EXPECT_EQ(test::read_file(file), text_of(made->bytes));
}

// Sources that hold their maker until released, counting how many run at once.
struct HeldSources {
    std::mutex mutex;
    std::condition_variable cv;
    // `most` is the highest value `running` has reached, so it still shows after the makers have
    // finished whether too many were let in.
    int running = 0, most = 0, calls = 0;
    std::set<std::string> released;  // "*" releases every source
    test::PageFile page = test::jpeg("p.jpg", 400, 600);

    thumbs::Source source(std::string name = "") {
        return [this, name]() -> std::optional<thumbs::SourcePage> {
            std::unique_lock lock(mutex);
            ++calls;
            most = std::max(most, ++running);
            cv.notify_all();
            // Waiting gives up the mutex, so other sources can enter and be counted. After 20
            // seconds the source goes on unreleased, so that a failing test ends instead of
            // hanging.
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return released.count("*") || released.count(name); });
            --running;
            return page_of(page);
        };
    }
    // Waiting for an exact count works because held sources do not leave before their release, so
    // the count only climbs while a test waits here.
    bool wait_running(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return running == n; });
    }
    // A released name stays in the set, so a source that starts after the release passes through
    // without being held.
    void release(const std::string& name = "*") {
        {
            std::lock_guard lock(mutex);
            released.insert(name);
        }
        cv.notify_all();
    }
};

using Maker = std::future<std::optional<thumbs::Thumb>>;

// The other thread uses `held` by reference, so declare it before the futures. A future from
// std::async waits for its thread when destroyed, and that has to happen while `held` still
// exists.
Maker start_maker(HeldSources& held, std::string key, std::string name = "") {
    return std::async(std::launch::async, [&held, key, name] { return thumbs::get_or_make(key, 120, 180, held.source(name)); });
}

// The 30 seconds exceed the 20 for which a source may be held. get() empties the future, so call
// this once per maker.
void expect_made(Maker& m) {
    ASSERT_EQ(m.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto got = m.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mime, "image/jpeg");
}

TEST(GetOrMake, AtMostOneMakerPerSlotAtOnce) {
    test::fresh_thumbs_dir();
    const int width = int(thumbs::max_makers());
    HeldSources held;
    std::vector<Maker> makers;
    // The keys differ, so no maker can be served from another's file and the calls must add up to
    // width + 3.
    for (int i = 0; i < width + 3; ++i) makers.push_back(start_maker(held, "g|" + std::to_string(i)));
    ASSERT_TRUE(held.wait_running(width));
    // Gives a maker beyond the limit time to slip in, which the check below would otherwise miss.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(held.mutex);
        EXPECT_EQ(held.running, width);  // the others wait for a slot
    }
    held.release();
    for (auto& m : makers) expect_made(m);
    EXPECT_EQ(held.most, width);
    EXPECT_EQ(held.calls, width + 3);
}

TEST(GetOrMake, AWaiterBehindTheMakerOfItsKeyFindsItMade) {
    test::fresh_thumbs_dir();
    const int width = int(thumbs::max_makers());
    HeldSources held;
    std::vector<Maker> makers;
    makers.push_back(start_maker(held, "w|a", "a"));
    ASSERT_TRUE(held.wait_running(1));
    // Takes the remaining slots under another name, so releasing "a" frees a single slot and the
    // late caller can get in only through that one.
    for (int i = 1; i < width; ++i) makers.push_back(start_maker(held, "w|" + std::to_string(i), "other"));
    ASSERT_TRUE(held.wait_running(width));
    std::atomic<int> late_calls = 0;
    auto late = std::async(std::launch::async, [&] {
        // This source yields nothing, so a thumbnail in the late result can only come from the
        // stored file.
        return thumbs::get_or_make("w|a", 120, 180, counted(late_calls, std::nullopt));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // now waiting at the gate
    // The maker has to store its file before it gives its slot back. Otherwise the late caller
    // would look again, find nothing and ask its own source.
    held.release("a");
    expect_made(makers[0]);
    ASSERT_EQ(late.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto got = late.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mime, "image/jpeg");
    EXPECT_EQ(late_calls, 0);  // its second look found the file
    held.release();
    for (std::size_t i = 1; i < makers.size(); ++i) expect_made(makers[i]);
}

TEST(GetOrMake, TwoMakersOfOneKeyBothStoreACompleteFile) {
    auto dir = test::fresh_thumbs_dir();
    HeldSources held;
    auto a = std::async(std::launch::async, [&] { return thumbs::get_or_make("same", 120, 180, held.source()); });
    auto b = std::async(std::launch::async, [&] { return thumbs::get_or_make("same", 120, 180, held.source()); });
    ASSERT_TRUE(held.wait_running(2));  // both passed the gate before either stored
    held.release();
    ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->bytes, rb->bytes);
    auto file = *thumbs::cache_path("same");
    // A single name shows that both makers ended at the same path and that neither left a
    // temporary file behind.
    EXPECT_EQ(test::files_in(dir), std::vector<std::string>{file.filename().string()});
    EXPECT_EQ(test::read_file(file), text_of(ra->bytes));
}

TEST(GetOrMake, ASourceThatThrowsGivesItsSlotBack) {
    test::fresh_thumbs_dir();
    // A slot lost with each throw would use up a gate of three or four slots, and this loop or the
    // call after it would wait forever.
    for (int i = 0; i < 4; ++i)
        EXPECT_THROW(thumbs::get_or_make("throws", 10, 10, []() -> std::optional<thumbs::SourcePage> {
                         throw std::runtime_error("source failed");
                     }),
                     std::runtime_error);
    auto page = test::jpeg("p.jpg", 20, 20);
    std::atomic<int> calls = 0;
    EXPECT_TRUE(thumbs::get_or_make("after", 10, 10, counted(calls, page_of(page))));
}

}  // namespace
}  // namespace kavrel
