#include "lib/atomic_write.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kavrel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(AtomicWrite, ReplacesDestinationAndLeavesNoTemporary) {
    TempDir dir;
    auto dest = dir / "metadata.json";
    auto temp = dir / "metadata.json.tmp";
    write_file(dest, "old");
    ASSERT_TRUE(write_file_atomic(dest, temp, std::string_view("new content")).has_value());
    EXPECT_EQ(read_file(dest), "new content");
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(AtomicWrite, FailedWriterKeepsOldFileAndRemovesTemporary) {
    TempDir dir;
    auto dest = dir / "a.cbz";
    auto temp = dir / "a.cbz.part";
    write_file(dest, "precious");
    auto st = write_file_atomic(dest, temp, [](int fd) -> Status {
        const std::uint8_t half[] = {'x', 'y'};
        TRY(write_all(fd, half));
        return fail("packing failed");
    });
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "packing failed");
    EXPECT_EQ(read_file(dest), "precious");
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(AtomicWrite, FailedRenameRemovesTemporary) {
    TempDir dir;
    auto dest = dir / "occupied";
    std::filesystem::create_directories(dest / "child");  // a non-empty folder cannot be replaced by a file
    auto temp = dir / "occupied.tmp";
    EXPECT_FALSE(write_file_atomic(dest, temp, std::string_view("x")).has_value());
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_TRUE(std::filesystem::is_directory(dest / "child"));
}

TEST(AtomicWrite, UnwritableFolderFailsCleanly) {
    TempDir dir;
    auto st = write_file_atomic(dir / "missing" / "f", dir / "missing" / "f.tmp", std::string_view("x"));
    EXPECT_FALSE(st.has_value());
}

}  // namespace
}  // namespace kavrel
