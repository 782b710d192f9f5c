// The managed folder's look-up of the server program file, and the version comparison.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::suwayomi_manage {
namespace {

namespace fs = std::filesystem;

TEST(ManagedFolder, FindFileTable) {
    struct Case {
        const char* what;
        std::vector<const char*> files;    // below root
        std::vector<const char*> folders;  // below root
        const char* expect;                // relative to root, or nullptr
    };
    // The letter-case row holds two near misses and no exact name. The folder row has the name
    // twice as a folder, once with a file inside and once empty, so a matching name counts only on
    // a file.
    const Case cases[] = {
        {"three folders deep", {"a/b/c/Suwayomi-Server.jar"}, {}, "a/b/c/Suwayomi-Server.jar"},
        {"letter case differs", {"a/suwayomi-server.jar", "b/Suwayomi-Server.JAR"}, {}, nullptr},
        {"a folder so named", {"Suwayomi-Server.jar/inner.txt"}, {"x/Suwayomi-Server.jar"}, nullptr},
        {"nothing there", {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        // A fresh root for each row, so that files from an earlier row cannot be found by a later
        // one.
        test::TempDir dir;
        for (auto* f : c.files) test::write_file(dir / f, "jar");
        for (auto* f : c.folders) fs::create_directories(dir / f);
        auto found = find_file(dir.path(), "Suwayomi-Server.jar");
        if (c.expect) {
            EXPECT_EQ(found, dir / c.expect) << c.what;
        } else {
            EXPECT_FALSE(found) << c.what;
        }
    }
    // A root that does not exist gives an empty result; an exception would fail the test.
    EXPECT_FALSE(find_file("/nonexistent/folder", "Suwayomi-Server.jar"));
}

TEST(ManagedFolder, LinksToFoldersAreNotFollowed) {
    test::TempDir dir;
    test::write_file(dir / "elsewhere/Suwayomi-Server.jar", "jar");
    fs::create_directories(dir / "server");
    // This link is the only way from "server" to the jar, so any result would mean that a link was
    // followed.
    fs::create_directory_symlink(dir / "elsewhere", dir / "server/link");
    fs::create_directory_symlink(dir / "server", dir / "server/loop");  // would never end if followed
    EXPECT_FALSE(find_file(dir / "server", "Suwayomi-Server.jar"));
}

TEST(ManagedFolder, BaseDirAndServerJar) {
    test::TempDir dir;
    AppDirs dirs;
    dirs.local_data = dir.path();
    EXPECT_EQ(base_dir(dirs), dir / "suwayomi-managed");
    EXPECT_FALSE(fs::exists(dir / "suwayomi-managed"));  // nothing is created
    EXPECT_FALSE(server_jar(dirs));
    // The jar lies two folders below "server", so server_jar has to search for it and cannot rely
    // on a fixed place.
    test::write_file(dir / "suwayomi-managed/server/bin/lib/Suwayomi-Server.jar", "jar");
    EXPECT_EQ(server_jar(dirs), dir / "suwayomi-managed/server/bin/lib/Suwayomi-Server.jar");
    // With no local-data folder set there is no base folder, and both look-ups must come back
    // empty.
    AppDirs none;
    EXPECT_FALSE(base_dir(none));
    EXPECT_FALSE(server_jar(none));
}

TEST(ManagedVersion, NewerTable) {
    struct Case {
        const char* first;
        const char* second;
        bool newer;
    };
    // The rows agree with comparing the runs of digits as lists of numbers: 10.0 beats 9.9 because
    // 10 > 9, and rc2 beats rc1 on the fourth number. When one list starts with the whole of the
    // other, the longer is newer, so 2.1.0 beats 2.1 but not the reverse. A text without digits,
    // such as "preview", is newer than any different text in the table and older than it too, so
    // the answer is no strict order and must not be used for sorting. The last row holds the two
    // largest values of an unsigned 64-bit number.
    const Case cases[] = {
        {"2.1.1867", "2.1.1867", false},
        {"v2.1.1867", "2.1.1867", false},
        {"2.2.0", "2.1.1867", true},
        {"2.1.1867", "2.2.0", false},
        {"2.1", "2.1.0", false},
        {"2.1.0", "2.1", true},
        {"10.0", "9.9", true},
        {"preview", "2.1.0", true},
        {"2.1.0", "preview", true},
        {"preview", "preview", false},
        {"1.0.0-rc2", "1.0.0-rc1", true},
        {"v2.1.1867", "v2.1.1867é3", false},
        // 25 digits do not fit in 64 bits and contribute nothing: 1, 2 against 1, 3.
        {"1.1234567890123456789012345.2", "1.3", false},
        {"1.1234567890123456789012345.2", "1.1", true},
        {"18446744073709551615", "18446744073709551614", true},
    };
    for (const auto& c : cases) EXPECT_EQ(version_newer(c.first, c.second), c.newer) << c.first << " vs " << c.second;
}

}  // namespace
}  // namespace kavrel::suwayomi_manage
