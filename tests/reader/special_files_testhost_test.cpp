// Named pipes with archive and image names in a series folder: every request that meets them is
// answered at once, as for an unreadable file, and the host stays responsive.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <vector>

#include "lib/base64url.h"
#include "lib/dispatcher_commands.h"
#include "reader/reader_scheme.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

struct Quick {
    int status = 0;  // 0: no answer within the time-out
    std::string body;
};

// A named pipe would make an open without O_NONBLOCK wait for a writer; a second is plenty.
Quick request(int port, const std::string& method, const std::string& path, const std::string& body = "{}",
              int seconds = 1) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(seconds, 0);
    c.set_read_timeout(seconds, 0);
    auto r = method == "GET" ? c.Get(path.c_str()) : c.Post(path.c_str(), body, "application/json");
    if (!r) return {};
    return {r->status, r->body};
}

TEST(SpecialFiles, PipesNamedLikeArchivesAndImagesAreAnsweredAtOnce) {
    test::TesthostProcess host;
    auto root = host.home() / "Library";
    auto series = root / "Series";
    fs::create_directories(series / "Chapter 1");
    for (const char* name : {"ch.cbz", "ch.7z", "page.jpg", "Chapter 1/001.jpg"})
        ASSERT_EQ(::mkfifo((series / name).c_str(), 0644), 0) << name;

    const std::string path = Json(series.string()).dump();
    const std::string page = "/scheme/reader/?p=" + base64url_encode(series.string());
    struct Call {
        std::string method, target, body;
    };
    const Call calls[] = {
        {"POST", "/ipc/reader_chapters", R"({"path":)" + path + "}"},
        {"POST", "/ipc/scan_series", R"({"path":)" + path + "}"},
        {"POST", "/ipc/scan_library", R"({"root":)" + Json(root.string()).dump() + "}"},
        {"POST", "/ipc/prime_series_covers", R"({"paths":[)" + path + "]}"},
        {"POST", "/ipc/reader_page", R"({"path":)" + path + R"(,"chapterIndex":0,"pageIndex":0})"},
        {"GET", page + "&c=0&pg=0", ""},
        {"GET", page + "&c=1&pg=0", ""},
        {"GET", page + "&c=2&pg=0", ""},
        {"GET", page + "&c=0&pg=0&t=2", ""},
        {"GET", page + "&c=1&pg=0&tp=1&v=1", ""},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.target);
        auto got = request(host.port(), c.method, c.target, c.body);
        EXPECT_NE(got.status, 0) << "no answer within a second";
    }

    // Many at once do not take the host down with them. (Connections beyond the host's short
    // listen queue wait for the client's second SYN, so these get a little longer.)
    std::vector<std::future<Quick>> many;
    for (int i = 0; i < 64; ++i)
        many.push_back(std::async(std::launch::async, [&, i] { 
            return request(host.port(), "GET", page + "&c=" + std::to_string(i % 3), "", 5);
        }));
    int failed = 0;
    for (auto& f : many) failed += f.get().status == 0;
    EXPECT_EQ(failed, 0);
    auto count = request(host.port(), "POST", "/ipc/cpu_count");
    EXPECT_EQ(count.status, 200);
    EXPECT_EQ(count.body, std::to_string(cpu_count()));
}

}  // namespace
}  // namespace kavrel
