// A scan driven through the real test host, its events read from /events as the front end gets them.
#include <gtest/gtest.h>

#include <thread>

#include "library/chapter_fixture.h"
#include "support/testhost_process.h"

using namespace kavrel;
using namespace kavrel::test;

TEST(ScanThroughTesthost, RecordsArriveInBatchesThenFinalProgress) {
    TesthostProcess host;
    EventStream events(host.port());
    // The stream must be connected before the scan starts, or early events could be missed.
    ASSERT_TRUE(events.wait_connected());

    TempDir lib;
    Json paths = Json::array();
    for (const char* n : {"Alpha", "Beta", "Gamma"}) {
        chapter_dir(lib / n / "Ch 1");
        chapter_dir(lib / n / "Ch 2");
        paths.push_back((lib / n).string());
    }
    // A missing folder raises the total to 4 but adds no record, so records and progress differ on
    // purpose.
    paths.push_back((lib / "missing").string());
    const std::string root = lib.path().string();

    auto begin = host.call("library_scan_begin");
    ASSERT_EQ(begin.status, 200);
    auto answer = host.call("scan_series_paths", Json{{"root", root}, {"paths", paths}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto records = Json::parse(answer.body);
    ASSERT_EQ(records.size(), 3u);
    for (auto& r : records) EXPECT_EQ(r["chapters"], 2);

    auto batch = events.wait_for("scan:batch");
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->data["root"], root);
    // Three records are too few to fill a batch of 25, so they are expected together.
    EXPECT_EQ(batch->data["items"].size(), 3u);

    // Everything was emitted before the answer; wait for the stream to deliver it all.
    auto progress = [&] {
        std::vector<Json> out;
        for (auto& e : events.events())
            if (e.name == "scan:progress") out.push_back(e.data);
        return out;
    };
    // Four folders and the final event make five.
    eventually([&] { return progress().size() >= 5; });
    auto seen = progress();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.back(), (Json{{"root", root}, {"done", 4}, {"total", 4}, {"label", ""}}));
    std::vector<std::string> order;
    for (auto& e : events.events()) order.push_back(e.name);
    EXPECT_EQ(order.back(), "scan:progress");
    // The network path must keep the emission order: the last batch, then the closing progress.
    EXPECT_EQ(order[order.size() - 2], "scan:batch");

    auto stop = host.call("library_scan_stop");
    ASSERT_EQ(stop.status, 200);
    auto stopped = host.call("scan_series_paths_shallow", Json{{"root", root}, {"paths", paths}}.dump());
    ASSERT_EQ(stopped.status, 200);
    // After a stop, a path scan still answers 200, with an empty array in place of an error.
    EXPECT_EQ(Json::parse(stopped.body), Json::array());

    auto bad = host.call("scan_series", R"({"path": "/no/such/folder"})");
    // A command error becomes status 400 with the bare message as its body, not JSON.
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Not a folder: /no/such/folder");
}
