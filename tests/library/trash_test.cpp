// delete_series through the real test host over HTTP: the host has its own HOME and
// XDG_DATA_HOME, so the trash it fills is the temporary one checked here.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/json.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::write_file;

struct TrashTest : ::testing::Test {
    test::TesthostProcess host;
    fs::path home = fs::canonical(host.home().path());
    fs::path lib = home / "lib";
    fs::path trash = home / "data/Trash";

    void SetUp() override {
        for (const char* series : {"A", "C", "S1", "S2", "S3/ch1"}) write_file(lib / series / "001.jpg", "page");
        write_file(lib / "file.cbz", "zip");
        write_file(home / "outside/B/001.jpg", "page");
        fs::create_symlink(home / "outside/B", lib / "out");
        fs::create_symlink(lib, home / "liblink");
        ASSERT_EQ(::mkfifo((lib / "pipe").c_str(), 0600), 0);
    }

    test::HttpAnswer del(const Json& roots, const Json& paths) const {
        return host.call("delete_series", Json{{"libraryRoots", roots}, {"paths", paths}}.dump());
    }

    std::string s(const fs::path& p) const { return p.string(); }

    // Names in the trash, each with the original location recorded in its .trashinfo file.
    std::map<std::string, std::string> trash_contents() const {
        std::map<std::string, std::string> out;
        if (!fs::exists(trash / "files")) return out;
        for (const auto& e : fs::directory_iterator(trash / "files")) {
            auto name = e.path().filename().string();
            std::ifstream info(trash / "info" / (name + ".trashinfo"));
            std::string line, from = "<no trashinfo>";
            while (std::getline(info, line))
                if (line.rfind("Path=", 0) == 0) {
                    gchar* raw = g_uri_unescape_string(line.c_str() + 5, nullptr);
                    from = raw ? raw : "<bad escape>";
                    g_free(raw);
                }
            out[name] = from;
        }
        return out;
    }
};

TEST_F(TrashTest, NoRootResolves) {
    for (Json roots : {Json::array(), Json{s(home / "missing"), ""}}) {
        auto a = del(roots, Json{s(lib / "A")});
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.body, "Library folder not found.");
    }
    auto missing_arg = host.call("delete_series", Json{{"libraryRoots", {s(lib)}}}.dump());
    EXPECT_EQ(missing_arg.status, 400);
    EXPECT_EQ(missing_arg.body,
              "invalid args `paths` for command `delete_series`: command delete_series missing required key paths");
    EXPECT_TRUE(fs::exists(lib / "A"));
    EXPECT_TRUE(trash_contents().empty());
}

TEST_F(TrashTest, RefusesTheRootAndWhatLiesOutside) {
    const std::string entries[] = {
        s(lib),                        // the root itself
        s(lib) + "/",                  // written another way
        s(home / "liblink"),           // through a link to it
        s(home / "outside/B"),         // outside
        s(lib / "out"),                // a link inside whose target is outside
        s(lib / "../outside/B"),       // dot-dot out of the root
        s(home / "lib2"),              // a name that merely begins like the root
    };
    fs::create_directories(home / "lib2");
    for (const auto& entry : entries) {
        auto a = del(Json{s(lib)}, Json{entry});
        EXPECT_EQ(a.status, 400) << entry;
        EXPECT_EQ(a.body, "Refusing to delete a folder outside your library: " + entry);
    }
    EXPECT_TRUE(trash_contents().empty());
    EXPECT_TRUE(fs::exists(home / "outside/B/001.jpg"));
    EXPECT_TRUE(fs::exists(lib / "A/001.jpg"));
}

TEST_F(TrashTest, StopsAtTheFirstRefusal) {
    auto a = del(Json{s(lib)}, Json{s(lib / "A"), s(home / "outside/B"), s(lib / "C")});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "Refusing to delete a folder outside your library: " + s(home / "outside/B"));
    EXPECT_EQ(trash_contents(), (std::map<std::string, std::string>{{"A", s(lib / "A")}}));
    EXPECT_FALSE(fs::exists(lib / "A"));
    EXPECT_TRUE(fs::exists(home / "outside/B"));
    EXPECT_TRUE(fs::exists(lib / "C/001.jpg"));
}

TEST_F(TrashTest, TrashesWhatLiesInsideAndReportsOnlyThat) {
    const Json paths = {
        s(home / "liblink/S1"),  // through a link to the root: the real folder goes
        s(lib / "S2") + "/",     // a folder, written with a trailing slash
        s(lib / "S3/ch1"),       // deeper inside
        s(lib / "file.cbz"),     // a regular file
        s(lib / "gone"),         // no longer there: passed over
        s(lib / "pipe"),         // neither folder nor file: not trashed, so not reported
    };
    auto a = del(Json{s(home / "missing"), s(lib)}, paths);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(Json::parse(a.body), (Json{paths[0], paths[1], paths[2], paths[3]}));
    EXPECT_EQ(trash_contents(), (std::map<std::string, std::string>{{"S1", s(lib / "S1")},
                                                                    {"S2", s(lib / "S2")},
                                                                    {"ch1", s(lib / "S3/ch1")},
                                                                    {"file.cbz", s(lib / "file.cbz")}}));
    EXPECT_EQ(test::read_file(trash / "files/S1/001.jpg"), "page");
    EXPECT_TRUE(fs::exists(fs::symlink_status(lib / "pipe")));
    EXPECT_TRUE(fs::exists(lib / "S3"));

    auto none = del(Json{s(lib)}, Json::array());
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "[]");
}

TEST_F(TrashTest, TrashRefusalStopsTheList) {
    // The trash refuses items on a tmpfs (a system-internal mount), which needs root to mount.
    fs::create_directories(lib / "mnt");
    if (::geteuid() != 0 || ::mount("kavrel-test", (lib / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    struct Unmount {
        fs::path where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{lib / "mnt"};
    write_file(lib / "mnt/B/001.jpg", "page");

    const std::string refused = s(lib / "mnt/B");
    auto a = del(Json{s(lib)}, Json{s(lib / "A"), refused, s(lib / "C")});
    EXPECT_EQ(a.status, 400);
    const std::string prefix = "Could not delete " + refused + ": ";
    EXPECT_EQ(a.body.substr(0, prefix.size()), prefix);
    EXPECT_GT(a.body.size(), prefix.size()) << a.body;
    EXPECT_EQ(trash_contents(), (std::map<std::string, std::string>{{"A", s(lib / "A")}}));
    EXPECT_TRUE(fs::exists(lib / "mnt/B/001.jpg"));
    EXPECT_TRUE(fs::exists(lib / "C/001.jpg"));
}

}  // namespace
}  // namespace kavrel
