// The duplicate scan: exact and similar groups, their order, page records and thumbnails through
// the test host; the difference hash, the hash cache, cancel and the pool size in process.
#include <atomic>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "image/image.h"
#include "lib/cancel_flags.h"
#include "lib/digest.h"
#include "optimize/dedup.h"
#include "optimize/dedup_fixtures.h"
#include "reader/page_fixtures.h"
#include "support/eventually.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::group_summary;
using test::rows_png;
using test::scan;
using test::TempDir;
using test::TesthostProcess;
using test::write_file;

// Runs the duplicate scan over small throwaway series and compares the groups it reports with
// answers worked out by hand. The DedupScan tests write pages to a temporary folder, call the
// command through the test host and read its JSON, often flattened by group_summary. The remaining
// tests call the optimizer in process, where they can reach the hash functions, the cache, the
// cancel flag and the progress callback. The cache and the flag outlive a single test, so the
// tests that use them reset them first. keys_of returns names in stored order, which lets two
// tests pin the order of JSON fields.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

TEST(DedupScan, ExactAndSimilarSwitches) {
    TempDir dir;
    fs::path s = dir / "Series";
    write_file(s / "Ch 1" / "001.png", rows_png(0));
    write_file(s / "Ch 1" / "002.png", rows_png(8));  // 64 bits away from the others
    write_file(s / "Ch 2" / "001.png", rows_png(0));
    TesthostProcess host;
    // A cancel sent before a scan is queued does not stop it.
    ASSERT_EQ(host.call("cancel_dedup").body, "null");
    // An empty group list is a successful scan, not an error, so the page and chapter counts are
    // checked for every row.
    struct Case {
        bool exact, similar;
        std::vector<std::string> groups;
    } cases[] = {
        {true, false, {"exact:001.png@0,001.png@1,"}},
        {false, true, {}},  // one digest group alone is no similar group
        {true, true, {"exact:001.png@0,001.png@1,"}},
    };
    for (const auto& c : cases) {
        Json r = scan(host, s, c.exact, c.similar);
        EXPECT_EQ(group_summary(r), c.groups) << c.exact << c.similar;
        EXPECT_EQ(r["scanned_pages"], 3);
        EXPECT_EQ(r["chapters"], 2);
        EXPECT_EQ(r["cancelled"], false);
        if (!c.groups.empty()) {
            EXPECT_EQ(r["groups"][0]["chapters"], 2);
        }
    }
    // The expected names are not in alphabetical order, so this pins the order in which the report
    // writes its fields.
    EXPECT_EQ(keys_of(scan(host, s, true, false)), (std::vector<std::string>{"groups", "scanned_pages", "chapters", "cancelled"}));
}

TEST(DedupScan, SimilarJoinsTransitivelyAndByThreshold) {
    TempDir dir;
    fs::path s = dir / "Series";
    // Hashes 0, 0xFF and 0xFFFF: neighbours 8 bits apart, the ends 16.
    write_file(s / "Ch 1" / "a.png", rows_png(0));
    write_file(s / "Ch 2" / "a.png", rows_png(0));
    write_file(s / "Ch 2" / "b.png", rows_png(1));
    write_file(s / "Ch 3" / "c.png", rows_png(2));
    write_file(s / "Ch 3" / "d.png", rows_png(2, 0));  // same pixels, other bytes
    // All 64 bits set: 48 bits from c and d, 64 from a. In the table below only threshold 64
    // reaches it.
    write_file(s / "Ch 4" / "e.png", rows_png(8));
    TesthostProcess host;
    // The threshold is inclusive: at 8 the 8-bit steps from a to b and from b to c join, which
    // pulls a and c together although they are 16 apart; at 7 both links break. The pages c and d
    // have distance 0 but different digests, so they stay a similar group even at 0. The two a
    // pages share one digest: alone they show up only as an exact group, and once they belong to a
    // larger similar group they are not listed as exact as well.
    struct Case {
        bool exact;
        int threshold;
        std::vector<std::string> groups;
    } cases[] = {
        {true, 8, {"similar:a.png@0,a.png@1,b.png@1,c.png@2,d.png@2,"}},
        {false, 8, {"similar:a.png@0,a.png@1,b.png@1,c.png@2,d.png@2,"}},
        {true, 0, {"exact:a.png@0,a.png@1,", "similar:c.png@2,d.png@2,"}},
        {false, 0, {"similar:c.png@2,d.png@2,"}},
        {false, 64, {"similar:a.png@0,a.png@1,b.png@1,c.png@2,d.png@2,e.png@3,"}},
        {false, 7, {"similar:c.png@2,d.png@2,"}},
    };
    for (const auto& c : cases) {
        Json r = scan(host, s, c.exact, true, c.threshold);
        EXPECT_EQ(group_summary(r), c.groups) << c.exact << " " << c.threshold;
    }
}

TEST(DedupScan, UndecodableTwinsThreeCopiesAndGroupOrder) {
    TempDir dir;
    fs::path s = dir / "Series";
    // These bytes cannot be decoded, so there is no difference hash, but the digest still pairs
    // the two files as exact copies.
    write_file(s / "Ch 1" / "x.jpg", "not an image");
    write_file(s / "Ch 2" / "x.jpg", "not an image");
    // The hashes of rows_png(3) and rows_png(5) have 24 and 40 bits set, so they are 16 bits apart
    // and threshold 0 keeps the two sets in separate groups.
    for (const char* n : {"t1.png", "t2.png", "t3.png"}) write_file(s / "Ch 3" / n, rows_png(3));
    for (const char* c : {"Ch 1", "Ch 2", "Ch 3"}) write_file(s / c / "w.png", rows_png(5));
    write_file(s / "Ch 1" / "notes.txt", "ignored");
    TesthostProcess host;
    Json r = scan(host, s, true, true, 0);
    // More chapters first, then more pages; ids follow the final order.
    EXPECT_EQ(group_summary(r), (std::vector<std::string>{"exact:w.png@0,w.png@1,w.png@2,", "exact:x.jpg@0,x.jpg@1,",
                                                           "exact:t1.png@2,t2.png@2,t3.png@2,"}));
    for (std::size_t i = 0; i < r["groups"].size(); ++i) EXPECT_EQ(r["groups"][i]["id"], i);
    // A page that cannot be decoded has an empty thumbnail string; the record itself is still
    // reported.
    EXPECT_EQ(r["groups"][1]["pages"][0]["thumb"], "");
    EXPECT_EQ(r["groups"][2]["chapters"], 1);
    // Two x.jpg, three t and three w pages; notes.txt is not counted.
    EXPECT_EQ(r["scanned_pages"], 8);
}

TEST(DedupScan, PageRecordsByLocation) {
    TempDir dir;
    fs::path s = dir / "Series";
    // The same bytes go into all the containers below, so the digests match and the pages land in
    // one exact group.
    const std::string page = rows_png(4);
    test::write_cbz(s / "Ch 1.cbz", {{"sub/", ""}, {"sub/q.png", page}});
    test::write_cbz(s / "Ch 2.cbr", {{"r.png", page}});  // a ZIP under a RAR name
    test::make_7z(s / "Ch 3.7z", {{"z.png", page}});
    fs::path loose = dir / "Loose";
    write_file(loose / "Ch 1" / "p.png", page);
    write_file(loose / "Ch 2" / "p.png", page);
    TesthostProcess host;
    Json r = scan(host, s, true, false);
    ASSERT_EQ(r["groups"].size(), 1u) << r.dump();
    const Json& pages = r["groups"][0]["pages"];
    ASSERT_EQ(pages.size(), 3u);
    // For a page in an archive, entry is the full path inside it, name is the last part and
    // chapter is the archive file. The ZIP named .cbr is expected to be deletable, the 7z page is
    // not.
    struct Want {
        std::string entry, name;
        bool in_archive, deletable;
        fs::path chapter;
    } want[] = {{"sub/q.png", "q.png", true, true, s / "Ch 1.cbz"},
                {"r.png", "r.png", true, true, s / "Ch 2.cbr"},
                {"z.png", "z.png", true, false, s / "Ch 3.7z"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i]["entry"], want[i].entry);
        EXPECT_EQ(pages[i]["name"], want[i].name);
        EXPECT_EQ(pages[i]["in_archive"], want[i].in_archive) << i;
        EXPECT_EQ(pages[i]["deletable"], want[i].deletable) << i;
        EXPECT_EQ(pages[i]["chapter_path"], want[i].chapter.string());
        // Chapters are numbered from 0 in name order, which here equals the position in the group.
        EXPECT_EQ(pages[i]["chapter_index"], i);
        EXPECT_TRUE(pages[i]["thumb"].get<std::string>().starts_with("data:image/webp;base64,")) << i;
    }
    EXPECT_EQ(r["groups"][0]["chapters"], 3);

    Json l = scan(host, loose, true, false);
    ASSERT_EQ(l["groups"].size(), 1u) << l.dump();
    const Json& first = l["groups"][0]["pages"][0];
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"chapter_index", "chapter_label", "chapter_path", "entry", "name", "thumb",
                                              "in_archive", "deletable"}));
    // A loose page has no archive entry, so entry carries the path of the file itself and
    // chapter_path is the folder that holds it.
    EXPECT_EQ(first["entry"], (loose / "Ch 1" / "p.png").string());
    EXPECT_EQ(first["chapter_path"], (loose / "Ch 1").string());
    EXPECT_EQ(first["name"], "p.png");
    EXPECT_EQ(first["in_archive"], false);
    EXPECT_EQ(first["deletable"], true);
}

TEST(DedupScan, Messages) {
    TempDir dir;
    write_file(dir / "file.txt", "x");
    write_file(dir / "Empty" / "Ch 1" / "notes.txt", "x");
    fs::create_directories(dir / "Bare");
    // A valid series with one page, so the rows that use it can fail only because of their
    // arguments.
    write_file(dir / "S" / "Ch 1" / "1.png", rows_png(1));
    TesthostProcess host;
    // A file and a missing path give the same message. "Empty" has a chapter without images and
    // "Bare" has no chapters at all, and both end in the same error. The last row builds its JSON
    // by hand because scan_args would fill in the threshold.
    struct Case {
        Json args;
        std::string message;
    } cases[] = {
        {test::scan_args(dir / "file.txt", true, true), "Not a folder: " + (dir / "file.txt").string()},
        {test::scan_args(dir / "missing", true, true), "Not a folder: " + (dir / "missing").string()},
        {test::scan_args(dir / "S", false, false), "Choose exact matches, similar images, or both."},
        {test::scan_args(dir / "Empty", true, true), "No image pages found in this series."},
        {test::scan_args(dir / "Bare", true, false), "No image pages found in this series."},
        {Json{{"path", (dir / "S").string()}, {"exact", true}, {"similar", true}},
         "invalid args `threshold` for command `scan_series_duplicates`: command scan_series_duplicates missing "
         "required key threshold"},
    };
    for (const auto& c : cases) {
        auto a = host.call("scan_series_duplicates", c.args.dump());
        // Only the body is compared exactly; the status just has to differ from 200.
        EXPECT_NE(a.status, 200);
        EXPECT_EQ(a.body, c.message);
    }
}

TEST(DedupScan, ThumbnailsFitIn160AndProgressReachesItsTotals) {
    TempDir dir;
    fs::path s = dir / "Series";
    const std::string tall = test::encoded_picture(300, 500, ".jpg");
    write_file(s / "Ch 1" / "1.jpg", tall);
    write_file(s / "Ch 2" / "1.jpg", tall);
    // A third page with its own digest: three pages are read, but only two distinct digests are
    // left to compare. The progress totals at the end rely on this.
    write_file(s / "Ch 2" / "2.png", rows_png(7));
    TesthostProcess host;
    // The stream has to be connected before the scan starts, or early progress events could be
    // missed.
    test::EventStream events(host.port());
    ASSERT_TRUE(events.wait_connected());
    Json r = scan(host, s, true, true);
    ASSERT_EQ(r["groups"].size(), 1u);
    std::string url = r["groups"][0]["pages"][0]["thumb"];
    const std::string prefix = "data:image/webp;base64,";
    ASSERT_TRUE(url.starts_with(prefix));
    std::string b64 = url.substr(prefix.size());
    fs::path webp = dir / "thumb.webp";
    write_file(dir / "thumb.b64", b64);
    ASSERT_EQ(test::run("base64 -d '" + (dir / "thumb.b64").string() + "' > '" + webp.string() + "'"), 0);
    std::string info;
    ASSERT_EQ(test::run("webpinfo '" + webp.string() + "'", &info), 0) << info;
    // The longer side sets the scale: 160 / 500 = 0.32, and 300 × 0.32 = 96.
    EXPECT_NE(info.find("Width: 96"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 160"), std::string::npos) << info;

    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> top;  // label -> (largest done, total)
    // Events travel apart from the scan's answer and may still be on their way when it returns, so
    // the list is read again until both labels reach their last step. The tally is rebuilt on each
    // try, and taking the largest done value makes the order of arrival irrelevant.
    test::eventually([&] {
        top.clear();
        for (const auto& e : events.events()) {
            if (e.name != "dedup:progress") continue;
            auto& t = top[e.data["label"].get<std::string>()];
            t.first = std::max<std::uint64_t>(t.first, e.data["done"]);
            t.second = e.data["total"];
        }
        return top["Reading pages"].first >= 3 && top["Comparing images"].first >= 2;
    });
    EXPECT_EQ(top["Reading pages"], (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
    EXPECT_EQ(top["Comparing images"], (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
}

TEST(DedupHash, BitsOfHandMadePixels) {
    // Rows: flat, rising, falling, alternating, rising over the first four columns only.
    std::vector<std::uint8_t> px(72);
    for (int c = 0; c < 9; ++c) {
        px[std::size_t(0 * 9 + c)] = 100;
        px[std::size_t(1 * 9 + c)] = std::uint8_t(10 * c);
        px[std::size_t(2 * 9 + c)] = std::uint8_t(200 - 10 * c);
        px[std::size_t(3 * 9 + c)] = c % 2 == 0 ? 50 : 60;
        for (int r = 4; r < 8; ++r) px[std::size_t(r * 9 + c)] = std::uint8_t(10 * std::min(c, 4));
    }
    // Bit 8·r + c is set when pixel c + 1 of row r is brighter than pixel c; equal pixels give 0.
    // Row 0 is the lowest byte, so reading from the right: flat 00, rising FF, falling 00,
    // alternating 55 (pairs 0, 2, 4 and 6 rise), then 0F four times, where only the first four
    // pairs rise.
    EXPECT_EQ(optimize::dhash_bits(px), 0x0F0F0F0F5500FF00ULL);
    // The same pixels as a 9 × 8 grey page, and a wide gradient both ways round.
    image::Image img = *image::Image::from_pixels(px, 9, 8, 1);
    auto png = *img.encode_png();
    EXPECT_EQ(optimize::page_dhash(png), 0x0F0F0F0F5500FF00ULL);
    const std::string gradient = test::encoded_picture(400, 300, ".png");
    // Brightness grows to the right across the whole picture, so every bit is set; the mirrored
    // copy below has only falling pairs and gives 0.
    EXPECT_EQ(optimize::page_dhash(test::bytes_of(gradient)), ~0ULL);
    image::Image g = *image::Image::decode(test::bytes_of(gradient));
    VipsImage* flipped = nullptr;
    ASSERT_EQ(vips_flip(g.vips(), &flipped, VIPS_DIRECTION_HORIZONTAL, nullptr), 0);
    auto flipped_png = *image::Image::adopt(flipped).encode_png();
    // A hash of 0 is a real result. It differs from the empty result that the undecodable bytes
    // give on the next line.
    EXPECT_EQ(optimize::page_dhash(flipped_png), 0ULL);
    EXPECT_FALSE(optimize::page_dhash(test::bytes_of("nothing")));
}

TEST(DedupHash, EntryNames) {
    // The name is the last path component; when that is empty or "..", "page" stands in so that
    // there is something to show.
    struct Case {
        const char* entry;
        const char* name;
    } cases[] = {{"a/b/c.jpg", "c.jpg"}, {"c.jpg", "c.jpg"}, {"", "page"}, {"/x/y.png", "y.png"}, {"a/..", "page"}};
    for (const auto& c : cases) EXPECT_EQ(optimize::entry_display_name(c.entry), c.name) << c.entry;
}

TEST(DedupCache, EmptiedAboveItsLimit) {
    optimize::dedup_cache_clear();
    optimize::dedup_cache_set_limit(3);
    optimize::Sha256 sha{};
    // The size is tested before the insert and must exceed the limit: the fourth insert finds 3
    // entries, which is not above 3, so it only adds. The fifth finds 4, clears the cache and
    // leaves just itself.
    for (int i = 0; i < 4; ++i) optimize::dedup_cache_insert({"p", std::to_string(i), 1, 2}, sha);
    EXPECT_EQ(optimize::dedup_cache_size(), 4u);  // more than the limit: the next insert empties it
    optimize::dedup_cache_insert({"p", "new", 1, 2}, sha);
    EXPECT_EQ(optimize::dedup_cache_size(), 1u);
    EXPECT_TRUE(optimize::dedup_cache_get({"p", "new", 1, 2}));
    EXPECT_FALSE(optimize::dedup_cache_get({"p", "0", 1, 2}));
    optimize::dedup_cache_set_dhash({"p", "absent", 1, 2}, 7);  // never adds
    EXPECT_EQ(optimize::dedup_cache_size(), 1u);
    // The limit lasts beyond this test, so it is put back for the ones that run later in the same
    // process.
    optimize::dedup_cache_set_limit(optimize::DEDUP_CACHE_LIMIT);
    optimize::dedup_cache_clear();
}

TEST(DedupCache, AHitSkipsTheRead) {
    TempDir dir;
    fs::path s = dir / "Series";
    write_file(s / "Ch 1" / "1.png", rows_png(2));
    write_file(s / "Ch 2" / "1.png", rows_png(2));
    write_file(s / "Ch 2" / "2.png", rows_png(6));
    optimize::dedup_cache_clear();
    auto none = [](std::uint64_t, std::uint64_t, const std::string&) {};
    auto first = optimize::scan_series_duplicates(none, s.string(), true, false, 5, std::nullopt, 4);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->groups.size(), 1u);
    // One entry for each page read, twins included: the key is the page, not its content.
    EXPECT_EQ(optimize::dedup_cache_size(), 3u);
    // New bytes of the same size under the old time: the signature is unchanged, so the cached
    // digest stands and the page still pairs with its old twin.
    fs::path changed = s / "Ch 2" / "1.png";
    auto time = fs::last_write_time(changed);
    std::string other = test::read_file(changed);
    // One changed byte is enough to alter the digest, while the length stays the same.
    other[other.size() - 20] ^= 0x55;
    write_file(changed, other);
    // Writing the file moved its time forward, so the old time has to be set after the write;
    // otherwise the signature would differ and the page would be read again.
    fs::last_write_time(changed, time);
    auto second = optimize::scan_series_duplicates(none, s.string(), true, false, 5, std::nullopt, 4);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->groups.size(), 1u);
    // With the cache empty the new bytes are read and the pair is gone. This shows that the group
    // in the second scan came from the cached digest.
    optimize::dedup_cache_clear();
    auto cold = optimize::scan_series_duplicates(none, s.string(), true, false, 5, std::nullopt, 4);
    EXPECT_TRUE(cold->groups.empty());
}

TEST(DedupScanImpl, CancelKeepsTheCountsAndOneThreadMeansOneWorker) {
    TempDir dir;
    fs::path s = dir / "Series";
    for (int c = 1; c <= 3; ++c)
        for (int p = 0; p < 4; ++p) write_file(s / ("Ch " + std::to_string(c)) / (std::to_string(p) + ".png"), rows_png(p));
    write_file(s / "Ch 4" / "readme.txt", "no pages");
    optimize::dedup_cache_clear();
    DEDUP_CANCEL.store(false);
    // Cancels from inside the first progress call, so the flag is set while the scan is running
    // and no timing is involved.
    auto stop = [](std::uint64_t, std::uint64_t, const std::string&) { DEDUP_CANCEL.store(true); };
    auto r = optimize::scan_series_duplicates(stop, s.string(), true, true, 64, std::nullopt, 8);
    DEDUP_CANCEL.store(false);
    // A cancelled scan is a successful result with the cancelled mark set, not an error. It drops
    // its groups but reports all 3 × 4 pages.
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->cancelled);
    EXPECT_TRUE(r->groups.empty());
    EXPECT_EQ(r->scanned_pages, 12u);
    EXPECT_EQ(r->chapters, 4u);  // the chapter without pages counts too

    // The last argument of the scan is the processor count, 8 here. Both 0 and no value mean
    // automatic, and larger requests are cut to 8 − 1 = 7.
    struct Case {
        std::optional<std::uint64_t> threads;
        unsigned most;
    } cases[] = {{1, 1}, {0, 7}, {std::nullopt, 7}, {100, 7}};
    for (const auto& c : cases) {
        // Pool threads may come and go during a run, so count how many work at once rather than
        // how many distinct threads ever took part.
        std::atomic<unsigned> active{0}, peak{0};
        auto note = [&](std::uint64_t, std::uint64_t, const std::string&) {
            unsigned now = ++active;
            unsigned seen = peak.load();
            // Raises the peak without a lock: a failed exchange reloads seen, so the loop ends
            // once this value is stored or another thread has stored one at least as large.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // Holds the worker inside the callback long enough for others to overlap with it;
            // without the pause, too many workers could go unnoticed.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --active;
        };
        // Starts each case cold, so that the pages are read again and not answered from the
        // previous run.
        optimize::dedup_cache_clear();
        ASSERT_TRUE(optimize::scan_series_duplicates(note, s.string(), true, true, 5, c.threads, 8));
        // Overlap depends on the scheduler, so a higher minimum could fail at random. For one
        // thread the two bounds together demand exactly 1.
        EXPECT_GE(peak.load(), 1u);
        EXPECT_LE(peak.load(), c.most);
    }
}

}  // namespace
}  // namespace kavrel
