/*
 * Checks how the edit epoch is read from its file, loaded at start and moved on by an edit. The
 * number lives in EDIT_EPOCH and, as decimal text, in page-edits/epoch under the cache folder.
 * init has to come first: it fixes the folder and loads the stored value, and bump_epoch then
 * writes a new one there for the next start. Since init takes effect once per process, the cases
 * that call it run in child processes and report through their exit code.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "page_edit/page_edit.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// There is no separate error result: text that isn't a plain number gives 0. The largest 64-bit
// value is still read, and one more gives 0 instead of wrapping or stopping at the maximum.
TEST(ParseEpoch, UnsignedDecimalWithOptionalPlus) {
    struct Case {
        std::string text;
        std::uint64_t want;
    } cases[] = {
        {"1700000000123", 1700000000123},
        {"  1700000000123\n", 1700000000123},
        {"+42", 42},
        {"\u00a042\u3000", 42},  // Unicode white space is trimmed too
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
        {"", 0},
        {"+", 0},
        {"++1", 0},
        {"-1", 0},
        {"12a", 0},
        {"1 2", 0},
        {"0x10", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(page_edit::parse_epoch(c.text), c.want) << "'" << c.text << "'";
}

// Each case runs in a process of its own: the folder is set once per process.
void expect_in_own_process(const std::function<int()>& body) {
    // The body's return value becomes the exit code, so a failure's number tells which check in
    // the body went wrong.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");
}

TEST(PageEditInit, LoadsTheStoredEpochOnceAndCreatesNothing) {
    expect_in_own_process([] {
        TempDir dir;
        // Written before init, which reads it only then.
        test::write_file(dir / "cache/page-edits/epoch", " +1700000000123 \n");
        if (page_edit::edits_dir()) return 1;
        page_edit::init(dir / "cache");
        if (page_edit::edits_dir() != dir / "cache/page-edits") return 2;
        if (page_edit::EDIT_EPOCH.load() != 1700000000123ull) return 3;
        // A second folder with another epoch: neither its path nor its 5 may replace what the
        // first init set.
        test::write_file(dir / "other/page-edits/epoch", "5");
        page_edit::init(dir / "other");
        if (page_edit::edits_dir() != dir / "cache/page-edits" || page_edit::EDIT_EPOCH.load() != 1700000000123ull)
            return 4;
        return 0;
    });
}

TEST(PageEditInit, MissingOrUnreadableEpochIsZero) {
    expect_in_own_process([] {
        TempDir dir;
        // A value other than 0 beforehand, so the 0 must come from init and not from the
        // variable's initial state.
        page_edit::EDIT_EPOCH.store(99);
        page_edit::init(dir / "cache");
        if (page_edit::EDIT_EPOCH.load() != 0) return 1;
        if (fs::exists(dir / "cache")) return 2;  // nothing is created
        return 0;
    });
    expect_in_own_process([] {
        TempDir dir;
        fs::create_directories(dir / "cache/page-edits/epoch");  // a folder where the file should be
        page_edit::init(dir / "cache");
        return page_edit::EDIT_EPOCH.load() == 0 ? 0 : 1;
    });
}

TEST(BumpEpoch, StoresTheCurrentTimeForTheNextStart) {
    expect_in_own_process([] {
        TempDir dir;
        page_edit::init(dir / "cache");
        // The real clock is used here, so the epoch can only be bounded: no earlier than this
        // moment and at most 60'000 ms, one minute, later.
        auto before = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
        page_edit::bump_epoch();
        std::uint64_t epoch = page_edit::EDIT_EPOCH.load();
        if (epoch < before || epoch > before + 60'000) return 1;
        if (page_edit::parse_epoch(test::read_file(dir / "cache/page-edits/epoch")) != epoch) return 2;
        if (fs::exists(dir / "cache/page-edits/epoch.tmp")) return 3;
        return 0;
    });
}

}  // namespace
}  // namespace kavrel
