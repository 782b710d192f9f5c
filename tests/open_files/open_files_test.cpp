/*
 * Checks how files handed to the program are queued and how one file is resolved to a series and a
 * chapter. Queued paths are filtered into a process-wide list, which take_open_files returns and
 * empties; a batch with something to open also reveals the window, sends an event and pushes the
 * foreground deadline ahead. Since the list, the sink, the reveal callback and the deadline
 * outlive a test, the fixtures reset what they use.
 */
#include "open_files/open_files.h"

#include <gtest/gtest.h>

#include "lib/foreground.h"
#include "support/capture_sink.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

using test::TempDir;
using test::write_file;

// Counts the reveals and captures the events that queue() causes.
struct QueueTest : ::testing::Test {
    std::shared_ptr<test::CaptureSink> sink = std::make_shared<test::CaptureSink>();
    int reveals = 0;
    void SetUp() override {
        set_event_sink(sink);
        set_reveal_main([this] { ++reveals; });
        // Throws away whatever an earlier test left in the list.
        take_open_files();
        FOREGROUND_UNTIL_MS = 0;
    }
    void TearDown() override {
        set_event_sink(nullptr);
        // The callback holds a pointer to this fixture, so it must be removed before the fixture
        // is destroyed.
        set_reveal_main(nullptr);
        FOREGROUND_UNTIL_MS = 0;
    }
};

TEST_F(QueueTest, KeepsOnlyCbzAndCbrFilesInOrder) {
    TempDir d;
    write_file(d / "a.CBZ", "x");
    write_file(d / "b.cbr", "x");
    write_file(d / "c.zip", "x");
    // A folder with a matching extension has to be dropped too: the name alone is not enough.
    std::filesystem::create_directories(d / "d.cbz");
    std::uint64_t before = now_ms();
    // Two of the five paths survive: the extension test ignores case, and the ZIP, the folder and
    // the missing file fall out.
    queue({d / "a.CBZ", d / "b.cbr", d / "c.zip", d / "d.cbz", d / "missing.cbz"});
    EXPECT_EQ(take_open_files(), (std::vector<std::string>{(d / "a.CBZ").string(), (d / "b.cbr").string()}));
    EXPECT_TRUE(take_open_files().empty());  // taking empties the list
    EXPECT_EQ(reveals, 1);
    // The batch sends one event, not one per file, and its payload is null; the receiver has to
    // fetch the paths by taking the list.
    ASSERT_EQ(sink->named("open-files").size(), 1u);
    EXPECT_TRUE(sink->named("open-files")[0].payload.is_null());
    // The time was read before the call, so the deadline is at least 8000 ms past it however
    // slowly the test runs.
    EXPECT_GE(FOREGROUND_UNTIL_MS.load(), before + 8000);
}

TEST_F(QueueTest, NothingOpenableChangesNothing) {
    TempDir d;
    write_file(d / "c.zip", "x");
    queue({d / "c.zip", d / "nope.cbr"});
    EXPECT_TRUE(take_open_files().empty());
    EXPECT_EQ(reveals, 0);
    EXPECT_TRUE(sink->events().empty());
    EXPECT_EQ(FOREGROUND_UNTIL_MS.load(), 0u);
}

// A relative argument is resolved against the second launch's own directory, while an absolute one
// stays as it is.
TEST_F(QueueTest, SecondLaunchArgumentsJoinItsWorkingDirectory) {
    TempDir d;
    write_file(d / "dl" / "x.cbz", "x");
    write_file(d / "y.cbr", "x");
    queue(launch_paths({"x.cbz", (d / "y.cbr").string()}, d / "dl"));
    EXPECT_EQ(take_open_files(), (std::vector<std::string>{(d / "dl" / "x.cbz").string(), (d / "y.cbr").string()}));
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

// The lookup moves the foreground deadline as well, so it is cleared around each test.
struct TargetTest : ::testing::Test {
    void SetUp() override { FOREGROUND_UNTIL_MS = 0; }
    void TearDown() override { FOREGROUND_UNTIL_MS = 0; }
};

TEST_F(TargetTest, MapsAFileToItsSeriesAndChapter) {
    TempDir d;
    auto S = d / "lib" / "S";
    write_file(S / "c1" / "01.jpg", "x");
    write_file(S / "c3" / "01.jpg", "x");
    write_file(S / "c3" / "02.jpg", "x");
    write_file(S / "sub" / "vol2.cbz", "not really a zip");
    write_file(S / "sub" / "p.jpg", "x");

    // A file inside a chapter folder.
    auto in_chapter = open_file_target((S / "c3" / "02.jpg").string(), S.string());
    ASSERT_TRUE(in_chapter.has_value()) << in_chapter.error();
    EXPECT_EQ(in_chapter->series_path, S.string());
    // The index is the zero-based position among the listed chapters, not the number in the name:
    // c1 is 0 and c3 is 1.
    EXPECT_EQ(in_chapter->chapter_index, 1u);

    // The series path given with a trailing slash still contains the file.
    auto with_slash = open_file_target((S / "c1" / "01.jpg").string(), S.string() + "/");
    ASSERT_TRUE(with_slash.has_value());
    // The series path comes back exactly as the caller wrote it, slash included.
    EXPECT_EQ(with_slash->series_path, S.string() + "/");
    EXPECT_EQ(with_slash->chapter_index, 0u);

    // A series path that does not contain the file: the file's own folder is listed instead.
    auto elsewhere = open_file_target((S / "sub" / "vol2.cbz").string(), (d / "lib" / "T").string());
    ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error();
    EXPECT_EQ(elsewhere->series_path, (S / "sub").string());

    // Component-wise containment: /lib/S is not a prefix of /lib/Sx.
    write_file(d / "lib" / "Sx" / "a.cbz", "x");
    auto sibling = open_file_target((d / "lib" / "Sx" / "a.cbz").string(), S.string());
    ASSERT_TRUE(sibling.has_value()) << sibling.error();
    EXPECT_EQ(sibling->series_path, (d / "lib" / "Sx").string());
}

TEST_F(TargetTest, FailuresKeepTheirMessagesAndTheHoldOff) {
    TempDir d;
    std::uint64_t before = now_ms();
    auto missing = open_file_target((d / "nope.cbz").string(), std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "File not found: " + (d / "nope.cbz").string());
    // The deadline is pushed at least 3000 ms ahead even though the lookup fails.
    EXPECT_GE(FOREGROUND_UNTIL_MS.load(), before + 3000);

    // This file exists but is of no readable kind, so the message differs from the one for a
    // missing file.
    write_file(d / "notes.txt", "x");
    auto unreadable = open_file_target((d / "notes.txt").string(), std::nullopt);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), "Kavrel can't read this file");
}

}  // namespace
}  // namespace kavrel
