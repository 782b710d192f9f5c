/*
 * Checks that a file is replaced whole or left as it was. `write_file_atomic` fills a temporary
 * file that the caller names and then renames it over the destination, taking either the content
 * or a writer that gets the open descriptor. The tests go through success, a failing writer, a
 * failing rename and a missing folder, and look at the destination's content and mode and at
 * whether the temporary is gone.
 */
#include "lib/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(AtomicWrite, AReplacedFileKeepsItsModeAndANewOneGetsTheDefault) {
    TempDir dir;
    // 0444 is included because replacing by rename needs write permission on the folder, not on
    // the old file.
    for (auto mode : {0600, 0640, 0755, 0444}) {
        auto dest = dir / "volume.cbz";
        write_file(dest, "old");
        std::filesystem::permissions(dest, std::filesystem::perms(mode));
        ASSERT_TRUE(write_file_atomic(dest, dir / "volume.cbz.part", std::string_view("new")).has_value());
        EXPECT_EQ(read_file(dest), "new");
        EXPECT_EQ(std::filesystem::status(dest).permissions(), std::filesystem::perms(mode)) << std::oct << mode;
        std::filesystem::remove(dest);
    }
    // A writer that sets a mode of its own (a private key) keeps it, whatever the old file had.
    auto key = dir / "key";
    write_file(key, "old");
    std::filesystem::permissions(key, std::filesystem::perms(0644));
    // The old file has 0644 and the writer sets 0600. Copying the old mode after the writer ran
    // would open the key to other users again.
    ASSERT_TRUE(write_file_atomic(key, dir / "key.tmp", [](int fd) -> Status {
                    if (::fchmod(fd, 0600) != 0) return fail("fchmod");
                    return write_all(fd, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("k"), 1));
                }).has_value());
    EXPECT_EQ(std::filesystem::status(key).permissions(), std::filesystem::perms(0600));
    // The umask can be read just by setting it, so it is cleared and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    auto fresh = dir / "fresh.json";
    ASSERT_TRUE(write_file_atomic(fresh, dir / "fresh.json.tmp", std::string_view("{}")).has_value());
    // With a umask of 022 this is 0644, with 077 it is 0600.
    EXPECT_EQ(std::filesystem::status(fresh).permissions(), std::filesystem::perms(0644 & ~mask));
}

TEST(AtomicWrite, FailedWriterKeepsOldFileAndRemovesTemporary) {
    TempDir dir;
    auto dest = dir / "a.cbz";
    auto temp = dir / "a.cbz.part";
    write_file(dest, "precious");
    // Some bytes are written before the failure, so a half-filled temporary exists and has to be
    // removed. The writer's own error text must reach the caller.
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
    // The content is written without trouble here and the rename is what fails, a later point than
    // in the test above.
    EXPECT_FALSE(write_file_atomic(dest, temp, std::string_view("x")).has_value());
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_TRUE(std::filesystem::is_directory(dest / "child"));
}

TEST(AtomicWrite, UnwritableFolderFailsCleanly) {
    TempDir dir;
    // The temporary cannot even be created, so the error has to come back before there is anything
    // to write or clean up.
    auto st = write_file_atomic(dir / "missing" / "f", dir / "missing" / "f.tmp", std::string_view("x"));
    EXPECT_FALSE(st.has_value());
}

}  // namespace
}  // namespace kavrel
