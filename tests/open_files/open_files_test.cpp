#include "open_files/open_files.h"

#include <gtest/gtest.h>

#include "open_files/foreground.h"
#include "support/capture_sink.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

using test::TempDir;
using test::write_file;

struct QueueTest : ::testing::Test {
    std::shared_ptr<test::CaptureSink> sink = std::make_shared<test::CaptureSink>();
    int reveals = 0;
    void SetUp() override {
        set_event_sink(sink);
        set_reveal_main([this] { ++reveals; });
        take_open_files();
        FOREGROUND_UNTIL_MS = 0;
    }
    void TearDown() override {
        set_event_sink(nullptr);
        set_reveal_main(nullptr);
        FOREGROUND_UNTIL_MS = 0;
    }
};

TEST_F(QueueTest, KeepsOnlyCbzAndCbrFilesInOrder) {
    TempDir d;
    write_file(d / "a.CBZ", "x");
    write_file(d / "b.cbr", "x");
    write_file(d / "c.zip", "x");
    std::filesystem::create_directories(d / "d.cbz");
    std::uint64_t before = now_ms();
    queue({d / "a.CBZ", d / "b.cbr", d / "c.zip", d / "d.cbz", d / "missing.cbz"});
    EXPECT_EQ(take_open_files(), (std::vector<std::string>{(d / "a.CBZ").string(), (d / "b.cbr").string()}));
    EXPECT_TRUE(take_open_files().empty());  // taking empties the list
    EXPECT_EQ(reveals, 1);
    ASSERT_EQ(sink->named("open-files").size(), 1u);
    EXPECT_TRUE(sink->named("open-files")[0].payload.is_null());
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

TEST_F(QueueTest, SecondLaunchArgumentsJoinItsWorkingDirectory) {
    TempDir d;
    write_file(d / "dl" / "x.cbz", "x");
    write_file(d / "y.cbr", "x");
    queue(launch_paths({"x.cbz", (d / "y.cbr").string()}, d / "dl"));
    EXPECT_EQ(take_open_files(), (std::vector<std::string>{(d / "dl" / "x.cbz").string(), (d / "y.cbr").string()}));
}

}  // namespace
}  // namespace kavrel
