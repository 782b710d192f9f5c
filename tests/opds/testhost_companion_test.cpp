/*
 * Passes data between an outside HTTP client and the application's front end through one running
 * test host. What curl posts is queued, and host.call collects it with the opds_take commands;
 * what host.call sets, curl reads back as JSON or as scaled pictures. Remote and music commands go
 * a third way, as events on a stream opened before the server starts. The steps share one library
 * folder and one host, so their order counts: the reader state has to be set before the cover and
 * the page can be fetched.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "image/test_images.h"
#include "lib/json.h"
#include "opds/loopback_client.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::opds {
namespace {

using kavrel::test::run;

// A companion driven by curl: it queues, reads and steers, and the front end's side (commands
// and events) is the test host's.
TEST(CompanionThroughTheTestHost, CurlQueuesReadsAndSteers) {
    kavrel::test::TempDir lib;
    const auto series = lib / "Alpha";
    const auto other = lib / "Beta";
    // The picture shapes matter further down: these tall pages are limited by height when scaled,
    // the wide one of Beta by width.
    for (auto name : {"001.jpg", "002.jpg"})
        kavrel::test::write_file(series / "ch1" / name, kavrel::test::encoded_picture(1000, 2000, ".jpg"));
    kavrel::test::write_file(other / "ch1" / "001.jpg", kavrel::test::encoded_picture(2000, 1000, ".jpg"));
    // The volume number 2 comes from the file name, as the content is a single letter and no
    // archive. Alpha and Beta hold chapter folders instead of volumes, so Gamma alone appears
    // under /opds/volumes.
    kavrel::test::write_file(lib / "Gamma" / "volumes cbz" / "Gamma Vol 2.cbz", "x");

    kavrel::test::TesthostProcess host({"--test-events"});
    kavrel::test::EventStream events(host.port());
    ASSERT_TRUE(events.wait_connected());
    const auto port = kavrel::test::free_loopback_port();
    // The empty username and password start a server without a login, which is why the curl calls
    // below send no credentials.
    auto started = host.call("opds_start", Json{{"roots", {lib.path().string()}}, {"port", port}, {"username", ""},
                                                {"password", ""}, {"bind", "local"}}
                                                .dump());
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string base = fmt::format("http://127.0.0.1:{}", port);
    // Without -f, curl exits with 0 for a 400 or 404 as well, so this checks that an answer came
    // and leaves its status to the caller.
    auto curl = [&](const std::string& args) {
        std::string out;
        EXPECT_EQ(run(fmt::format("curl -s --max-time 20 {}", args), &out), 0) << args;
        return out;
    };
    // The -w option puts a space and the status code behind the body, so one string compares both.
    // The body stands in single quotes for the shell and must not contain one itself.
    auto post = [&](const std::string& path, const std::string& body) {
        return curl(fmt::format("-w ' %{{http_code}}' -H 'Content-Type: application/json' --data-binary '{}' {}{}",
                                body, base, path));
    };

    EXPECT_EQ(post("/opds/download", R"({"id":"alpha","vol":2})"), R"({"ok":true} 200)");
    EXPECT_EQ(post("/opds/control", R"({"id":"alpha","vol":2,"action":"pause"})"), R"({"ok":true} 200)");
    // The two tasks differ in where chapterPath points: into the library, and to a folder outside
    // the configured root.
    const auto inside = Json{{"id", "t1"}, {"kind", "dedup_delete"},
                             {"params", {{"selections", {{{"chapterPath", (series / "ch1").string()}}}}}}};
    const auto outside = Json{{"id", "t2"}, {"kind", "dedup_delete"},
                              {"params", {{"selections", {{{"chapterPath", "/etc"}}}}}}};
    EXPECT_EQ(post("/opds/task", inside.dump()), R"({"ok":true} 200)");
    EXPECT_EQ(post("/opds/task", outside.dump()), "bad request 400");
    auto taken = Json::parse(host.call("opds_take_downloads").body);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["vol"], 2);
    EXPECT_EQ(Json::parse(host.call("opds_take_controls").body)[0]["action"], "pause");
    auto tasks = Json::parse(host.call("opds_take_tasks").body);
    ASSERT_EQ(tasks.size(), 1u) << "no task names a path outside the library";
    EXPECT_EQ(tasks[0]["id"], "t1");

    // The item leaves out title, vol, chapters and reason; the answer fills them in with empty
    // strings and nulls.
    host.call("opds_set_downloads", R"({"items":[{"id":"alpha","status":"downloading","progress":0.25}]})");
    EXPECT_EQ(curl(base + "/opds/downloads"),
              R"([{"id":"alpha","title":"","vol":null,"status":"downloading","progress":0.25,"chapters":null,"reason":""}])");
    EXPECT_EQ(curl(base + "/opds/volumes"), R"([{"id":"gamma","title":"Gamma","vols":[2]}])");

    // The state carries folder paths, while the answer to the companion keeps the titles and
    // positions and drops each path.
    host.call("opds_set_reader_state", Json{{"reader",
                                             {{"path", series.string()},
                                              {"chapter", 0},
                                              {"page", 1},
                                              {"recent", {{{"path", other.string()}, {"title", "Beta"}}}}}}}
                                           .dump());
    EXPECT_EQ(curl(base + "/opds/remote"), R"({"reader":{"chapter":0,"page":1,"recent":[{"title":"Beta"}]}})");
    const auto img = lib / "img";
    // The -D option sends the headers to standard output and -o the picture to a file, which
    // identify then measures. Each fetch overwrites that file.
    auto fetch = [&](const std::string& path) {
        std::string headers;
        EXPECT_EQ(run(fmt::format("curl -s --max-time 20 -D - -o '{}' {}{}", img.string(), base, path), &headers), 0);
        std::string size;
        EXPECT_EQ(run(fmt::format("identify -format '%w %h' '{}'", img.string()), &size), 0);
        return std::pair(headers, size);
    };
    // The first recent entry is Beta with its 2000x1000 picture: 300 / 2000 = 0.15, and 1000 *
    // 0.15 = 150.
    auto [cover_headers, cover_size] = fetch("/opds/remote/cover?i=0");
    EXPECT_EQ(cover_size, "300 150") << "a wide cover fits 300 wide";
    EXPECT_NE(cover_headers.find("Cache-Control: max-age=600"), std::string::npos) << cover_headers;
    // The current page is 1000x2000: 1080 / 2000 = 0.54, and 1000 * 0.54 = 540.
    auto [page_headers, page_size] = fetch("/opds/remote/page");
    EXPECT_EQ(page_size, "540 1080") << "a tall page fits 1080 high";
    EXPECT_NE(page_headers.find("Cache-Control: max-age=300"), std::string::npos) << page_headers;
    EXPECT_NE(page_headers.find("Content-Type: image/jpeg"), std::string::npos) << page_headers;
    // The recent list has one entry, so index 1 lies past its end.
    EXPECT_EQ(curl(fmt::format("-w ' %{{http_code}}' '{}/opds/remote/cover?i=1'", base)), "no cover 404");
    EXPECT_EQ(curl(fmt::format("-w ' %{{http_code}}' '{}/opds/remote/page?c=3'", base)), "no page 404");

    EXPECT_EQ(post("/opds/remote", R"({"action":"open","value":1})"), R"({"ok":true} 200)");
    EXPECT_EQ(post("/opds/music", R"({"action":"volume","value":0.5})"), R"({"ok":true} 200)");
    // The music command is posted last, so its event is awaited before the list of events is read
    // below without further waiting.
    ASSERT_TRUE(events.wait_for("music:command"));
    auto music = events.wait_for("music:command");
    EXPECT_EQ(music->data.dump(), R"({"action":"volume","value":0.5})");
    std::vector<std::string> seen;
    for (const auto& e : events.events()) {
        if (e.name == "test:reveal-main" || e.name == "remote:command") seen.push_back(e.name + " " + e.data.dump());
    }
    // Opening brings the main window forward first and then delivers the command. A reveal sent
    // ahead of the music command would be listed here too.
    EXPECT_EQ(seen, (std::vector<std::string>{"test:reveal-main null", R"(remote:command {"action":"open","value":1})"}));
    (void)host.call("opds_stop");
}

}  // namespace
}  // namespace kavrel::opds
