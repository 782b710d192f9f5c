/*
 * Tests the disk cache that unpacks comic archives into folders of numbered page files. An archive
 * is first listed by image_names(), and extracted_dir() takes that list and answers a folder under
 * the cache root; the ".used" marker in a folder later tells prune() which ones to drop first. The
 * root is set once per process, so the extraction tests share one and must allow for folders left
 * by other tests, while the init() test runs in a child process. The name lists are also kept in
 * memory for the whole process.
 */
#include "reader/archive_cache.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

#include "reader/page_fixtures.h"
#include "reader/test_cache.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::uint64_t GiB = 1ull << 30;

// Sorted, because a directory is listed in no particular order. A folder that cannot be opened
// gives an empty list instead of an exception.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Computes the digest with OpenSSL directly, so that the expected folder name does not come from
// the code under test. Each byte gives two lower-case hex digits, 64 characters in all.
std::string sha256_hex(const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
    return hex;
}

TEST(ArchiveCacheFileName, PositionAndCleanedExtension) {
    struct Case {
        std::size_t position;
        const char* entry;
        const char* want;
    };
    // The position is padded to five digits and grows beyond that when needed. The extension is
    // lower-cased, stripped to letters and digits and cut to five characters, so "jpeg2000"
    // becomes "jpeg2" and "J-P_G" becomes "jpg". If nothing is left, or the name only starts with
    // a dot, it is "img".
    const Case cases[] = {
        {7, "ch1/P007.JPG", "00007.jpg"},   {12, "x.tar", "00012.tar"},
        {3, "cover", "00003.img"},          {4, "scan.jpeg2000", "00004.jpeg2"},
        {123456, "a.png", "123456.png"},    {0, ".hidden", "00000.img"},
        {1, "a.J-P_G", "00001.jpg"},        {2, "dir.d/file", "00002.img"},
        {5, "x.\xff\xfe", "00005.img"},     {6, "x.", "00006.img"},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_cache::file_name(c.position, c.entry), c.want) << c.entry;
}

struct PruneFolder {
    std::string name;
    std::uint64_t size;
    std::optional<long> used;  // modification time of ".used", none for no marker
};

void make_folder(const fs::path& root, const PruneFolder& f) {
    fs::create_directories(root / f.name);
    // Sparse: the sizes count as the entries report them, not as the blocks they take.
    test::write_file(root / f.name / "00000.jpg", "");
    fs::resize_file(root / f.name / "00000.jpg", f.size);
    if (f.used) {
        // The marker is empty and adds nothing to the folder's size; its modification time is all
        // that counts.
        test::write_file(root / f.name / ".used", "");
        test::set_mtime(root / f.name / ".used", *f.used);
    }
}

TEST(ArchiveCachePrune, LeastRecentlyUsedDownToTheTarget) {
    struct Case {
        const char* what;
        std::vector<PruneFolder> folders;
        std::vector<std::string> kept;
        bool stray_file = false;  // a plain file in the root, which pruning leaves alone
    };
    // In the first case the folders add up to 2.4 GiB; dropping "a" leaves 1.4 GiB, which is low
    // enough for "b" and "c" to stay. In the second, 2.1 GiB falls to 1.4 GiB by dropping "n",
    // which has no marker and so goes before the oldest marked folder.
    const Case cases[] = {
        {"oldest goes first",
         {{"a", GiB, 1000}, {"b", GiB * 8 / 10, 2000}, {"c", GiB * 6 / 10, 3000}},
         {"b", "c"}},
        {"unmarked before marked",
         {{"a", GiB * 8 / 10, 1000}, {"b", GiB * 6 / 10, 2000}, {"n", GiB * 7 / 10, std::nullopt}},
         {"a", "b"}},
        {"exactly the limit stays", {{"a", GiB * 3 / 2, 1000}, {"b", GiB / 2, 2000}}, {"a", "b"}},
        {"work folders always go", {{"a", 100, 1000}, {"d.tmp", 100, 5000}}, {"a", "stray-file"}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path root = dir / "archives";
        for (const auto& f : c.folders) make_folder(root, f);
        if (c.stray_file) test::write_file(root / "stray-file", "x");
        archive_cache::prune(root, archive_cache::PRUNE_LIMIT, archive_cache::PRUNE_TARGET);
        EXPECT_EQ(names_in(root), c.kept) << c.what;
    }
    archive_cache::prune("/nonexistent/kavrel/archives", 1, 0);  // nothing to list: nothing happens
}

TEST(ArchiveCacheMarkUsed, WrittenOncePerRun) {
    TempDir dir;
    fs::create_directories(dir / "f");
    archive_cache::mark_used(dir / "f");
    ASSERT_TRUE(fs::exists(dir / "f/.used"));
    // Sets the marker back to an old time, so that a second write in the same run would show as a
    // newer one.
    test::set_mtime(dir / "f/.used", 1000);
    archive_cache::mark_used(dir / "f");
    struct stat st{};
    ASSERT_EQ(::stat((dir / "f/.used").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);

    fs::create_directories(dir / "g");
    // A marker that this process has not written stands for one left by an earlier run.
    test::write_file(dir / "g/.used", "");
    test::set_mtime(dir / "g/.used", 1000);
    archive_cache::mark_used(dir / "g");  // first time this run: the time is renewed
    ASSERT_EQ(::stat((dir / "g/.used").c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1000);
}

TEST(ArchiveCacheImageNames, KeptPerArchiveVersionAndEmptiedWhenFull) {
    TempDir dir;
    fs::path a = dir / "a.cbr";
    // Same size, same second, other names: the cache cannot tell, and keeps the first list.
    test::make_rar(a, {{"one.jpg", "x"}});
    test::set_mtime(a, 1'600'000'000);
    EXPECT_EQ(*archive_cache::image_names(a), std::vector<std::string>{"one.jpg"});
    // "two.jpg" is as long as "one.jpg" and holds as much, so the file size stays the same and
    // only the time could tell the two archives apart.
    test::make_rar(a, {{"two.jpg", "x"}});
    test::set_mtime(a, 1'600'000'000);
    EXPECT_EQ(*archive_cache::image_names(a), std::vector<std::string>{"one.jpg"});
    // A new second is a new version.
    test::set_mtime(a, 1'600'000'001);
    EXPECT_EQ(*archive_cache::image_names(a), std::vector<std::string>{"two.jpg"});

    // Replaces the contents under a version that is already known. The old list still comes back
    // here, so seeing "six.jpg" after the loop can only mean that the cache was emptied.
    test::make_rar(a, {{"six.jpg", "x"}});
    test::set_mtime(a, 1'600'000'001);
    EXPECT_EQ(*archive_cache::image_names(a), std::vector<std::string>{"two.jpg"});
    for (std::size_t i = 0; i < archive_cache::NAMES_CAPACITY; ++i) {
        fs::path other = dir / fmt::format("o{}.cbr", i);
        test::make_rar(other, {{"p.jpg", "x"}});
        archive_cache::image_names(other);
    }
    // Listing the others filled the cache and emptied it: the archive is listed afresh.
    EXPECT_EQ(*archive_cache::image_names(a), std::vector<std::string>{"six.jpg"});

    // A missing archive gives an empty list behind a valid pointer, so callers can dereference the
    // result without a check.
    EXPECT_TRUE(archive_cache::image_names(dir / "missing.cbr")->empty());
}

TEST(ArchiveCacheExtract, OneFolderPerArchiveVersionNamedByDigest) {
    fs::path root = test::shared_cache_root();
    TempDir dir;
    fs::path a = dir / "a.7z";
    auto pages = test::jpeg_pages(6, "ch");
    test::make_7z(a, pages);
    test::set_mtime(a, 1'700'000'000);

    auto names = archive_cache::image_names(a);
    ASSERT_EQ(names->size(), 6u);
    auto folder = archive_cache::extracted_dir(a, *names);
    ASSERT_TRUE(folder);
    // The folder name is the digest of path, size and modification time in seconds, joined by "|".
    // A change in any of the three leads to another folder.
    EXPECT_EQ(*folder, root / sha256_hex(fmt::format("{}|{}|1700000000", a.string(), fs::file_size(a))));
    EXPECT_EQ(names_in(*folder), (std::vector<std::string>{".used", "00000.jpg", "00001.jpg", "00002.jpg",
                                                           "00003.jpg", "00004.jpg", "00005.jpg"}));
    // The number in a file name is the position in the list passed in, so 00004.jpg holds the
    // fifth page.
    EXPECT_EQ(test::read_file(*folder / "00004.jpg"), pages[4].bytes);
    EXPECT_FALSE(fs::exists(fs::path(folder->string() + ".tmp")));
    EXPECT_EQ(archive_cache::extracted_dir(a, *names), folder);

    // Touching the archive makes a second folder; the first stays for pruning.
    test::set_mtime(a, 1'700'000'100);
    auto second = archive_cache::extracted_dir(a, *archive_cache::image_names(a));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *folder);
    EXPECT_TRUE(fs::is_directory(*folder));
}

TEST(ArchiveCacheExtract, DamagedArchivesLeaveNothingBehind) {
    fs::path root = test::shared_cache_root();
    TempDir dir;
    auto pages = test::jpeg_pages(6);
    fs::path a = dir / "cut.cbr";
    test::make_rar(a, pages);
    // Takes off the 7 bytes that follow the last page's data and 20 bytes of the data itself. The
    // last page's header survives, so all six names are still listed while the extraction fails.
    fs::resize_file(a, fs::file_size(a) - 7 - 20);  // into the last page's data
    // Other tests leave folders in the shared root, so it is compared with its earlier state and
    // not expected to be empty.
    auto before = names_in(root);
    auto names = archive_cache::image_names(a);
    ASSERT_EQ(names->size(), 6u);
    EXPECT_FALSE(archive_cache::extracted_dir(a, *names));
    EXPECT_FALSE(archive_cache::extracted_dir(a, *names));  // tried afresh, failing again
    EXPECT_EQ(names_in(root), before);
}

TEST(ArchiveCacheExtract, RepeatedNameIsStoredUnderItsLaterPosition) {
    test::shared_cache_root();
    TempDir dir;
    fs::path a = dir / "twice.cbr";
    test::make_rar(a, {{"same.jpg", "first"}, {"same.jpg", "second"}, {"z.jpg", "z"}});
    auto names = archive_cache::image_names(a);
    ASSERT_EQ(*names, (std::vector<std::string>{"same.jpg", "same.jpg", "z.jpg"}));
    auto folder = archive_cache::extracted_dir(a, *names);
    ASSERT_TRUE(folder);
    // The name stands at positions 0 and 1, and the later one wins: both entries map to 00001.jpg,
    // and 00000.jpg does not exist.
    EXPECT_EQ(names_in(*folder), (std::vector<std::string>{".used", "00001.jpg", "00002.jpg"}));
}

TEST(ArchiveCacheExtract, ConcurrentRequestsShareOneExtraction) {
    fs::path root = test::shared_cache_root();
    TempDir dir;
    fs::path a = dir / "big.cbr";
    std::vector<test::NamedPage> pages;
    // 40 pages of 200000 bytes, 8 MB in all, give the eight requests time to overlap. The letter
    // changes with the page, so a mixed-up page would show: page 27 is all "b".
    for (int i = 0; i < 40; ++i) pages.push_back({fmt::format("{:03}.jpg", i), std::string(200000, char('a' + i % 26))});
    test::make_rar(a, pages);
    auto names = archive_cache::image_names(a);

    // Without the lock per folder, a later request would remove the work folder of an earlier one
    // and one of them would come back empty.
    std::vector<std::optional<fs::path>> got(8);
    test::within_timeout([&] {
        std::vector<std::thread> threads;
        // Each thread writes to its own slot of a vector that no longer grows, so the results need
        // no lock.
        for (auto& slot : got) threads.emplace_back([&] { slot = archive_cache::extracted_dir(a, *names); });
        for (auto& t : threads) t.join();
    });
    ASSERT_TRUE(got[0]);
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    // The 40 pages and the ".used" marker.
    EXPECT_EQ(names_in(*got[0]).size(), 41u);
    EXPECT_EQ(test::read_file(*got[0] / "00027.jpg"), pages[27].bytes);
    for (const auto& name : names_in(root)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST(ArchiveCacheInit, RootOnceNothingCreatedAndPruningStarted) {
    // In a process of its own: the root is set once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each failed step returns its own code, 2 to 5, which the exit status then reports. Returning
    // instead of exiting inside lets the TempDir destructor run first.
    auto child = [] {
        TempDir dir;
        fs::path root = dir / "cache/archives";
        make_folder(root, {"a", GiB * 3 / 2, 1000});
        make_folder(root, {"b", GiB, 2000});
        make_folder(root, {"w.tmp", 10, 3000});
        if (archive_cache::extracted_dir(dir / "x.cbr", {}).has_value()) return 2;  // no root yet

        archive_cache::init(dir / "cache");
        // A second init() must change nothing: the root stays the first one and the other folder
        // is not created.
        archive_cache::init(dir / "other");
        if (archive_cache::root() != root) return 3;
        if (fs::exists(dir / "other")) return 4;
        // The pruning thread removes the work folder and the older folder.
        (void)test::eventually([&] { return !fs::exists(root / "a"); });
        if (names_in(root) != std::vector<std::string>{"b"}) return 5;
        return 0;
    };
    EXPECT_EXIT(std::exit(child()),
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kavrel
