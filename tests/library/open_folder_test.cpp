// open_folder through the real test host, with a stand-in file manager registered as the desktop's
// default handler for folders in the host's own XDG folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "lib/json.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_file;

// Sets an environment variable for the processes started while it lives.
struct EnvOverride {
    std::string name;
    std::optional<std::string> old;
    EnvOverride(std::string n, const std::string& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvOverride() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

// A /proc status field of a process ("PPid", "State"); empty when the process is gone.
std::string proc_field(int pid, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream rest(line.substr(field.size() + 1));
            std::string value;
            rest >> value;
            return value;
        }
    return {};
}

// The test host is a child of this test process.
int host_pid() {
    for (const auto& e : fs::directory_iterator("/proc")) {
        int pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0 || proc_field(pid, "PPid") != std::to_string(::getpid())) continue;
        if (test::read_file(e.path() / "comm") == "kavrel-testhost\n") return pid;
    }
    return -1;
}

struct OpenFolderTest : ::testing::Test {
    test::TempDir no_system_data;
    // Only the handler registered below may be found, never a real file manager of this machine.
    EnvOverride data_dirs{"XDG_DATA_DIRS", no_system_data.path().string()};
    test::TesthostProcess host;
    fs::path home = fs::canonical(host.home().path());

    void register_handler() {
        write_file(home / "fm.sh",
                   "printf '%s\\n%s\\n' \"$$\" \"$1\" >> \"$HOME/opened.log\"\n"
                   "i=0\n"
                   "while [ ! -e \"$HOME/release\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n");
        write_file(home / "data/applications/kavrel-test-fm.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test file manager\nNoDisplay=true\n"
                   "MimeType=inode/directory;\nExec=/bin/sh " +
                       (home / "fm.sh").string() + " %u\n");
        write_file(home / "config/mimeapps.list", "[Default Applications]\ninode/directory=kavrel-test-fm.desktop\n");
    }

    test::HttpAnswer open(const std::string& path) const { return host.call("open_folder", Json{{"path", path}}.dump()); }
};

TEST_F(OpenFolderTest, OpensTheFolderDetachedAndRefusesTheRest) {
    register_handler();
    for (const char* dir : {"Comics.APP", "Kit.Framework", "My Comics.app.d", "lib"}) fs::create_directories(home / dir);
    write_file(home / "file.txt", "x");

    const std::string refused[] = {
        (home / "Comics.APP").string(),      // bundle extension, any case, though a real folder
        (home / "Comics.APP").string() + "/",
        (home / "Kit.Framework").string(),
        "lib",                               // relative
        (home / "missing").string(),
        (home / "file.txt").string(),
        "",
        (home / "lib").string() + std::string(1, '\0') + "x",
    };
    for (const auto& path : refused) {
        auto a = open(path);
        EXPECT_EQ(a.status, 400) << path;
        EXPECT_EQ(a.body, "Not a folder.") << path;
    }
    auto no_arg = host.call("open_folder", "{}");
    EXPECT_EQ(no_arg.body, "invalid args `path` for command `open_folder`: command open_folder missing required key path");

    auto a = open((home / "My Comics.app.d").string());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, "null");
    ASSERT_TRUE(test::eventually([&] { return test::read_file(home / "opened.log").ends_with("\n"); }));
    std::istringstream log(test::read_file(home / "opened.log"));
    std::string pid_text, target, more;
    std::getline(log, pid_text);
    std::getline(log, target);
    EXPECT_FALSE(std::getline(log, more)) << "only the last call may start the handler";
    // Handed over as a file:// address; the launcher may pass it on as the local path.
    const auto path = (home / "My Comics.app.d").string();
    EXPECT_TRUE(target == path || target == "file://" + home.string() + "/My%20Comics.app.d") << target;
    int pid = std::atoi(pid_text.c_str());

    // The call answered while the handler still runs, and the handler is not the host's child.
    EXPECT_FALSE(proc_field(pid, "PPid").empty());
    int host = host_pid();
    ASSERT_GT(host, 0);
    EXPECT_NE(proc_field(pid, "PPid"), std::to_string(host));
    write_file(home / "release", "");
    EXPECT_TRUE(test::eventually([&] {
        auto state = proc_field(pid, "State");
        return state.empty() || state == "Z";
    }));
}

TEST_F(OpenFolderTest, LaunchFailureIsReported) {
    // No handler for folders anywhere: the desktop's own error text comes back.
    fs::create_directories(home / "lib");
    auto a = open((home / "lib").string());
    EXPECT_EQ(a.status, 400);
    EXPECT_FALSE(a.body.empty());
    EXPECT_NE(a.body, "Not a folder.");
}

}  // namespace
}  // namespace kavrel
