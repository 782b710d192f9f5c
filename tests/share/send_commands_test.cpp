/*
 * Runs the send commands in process through the command table, with real share state behind them.
 * The first test turns sharing on with share_start, puts a peer straight into the shared peer map
 * and then reads the outcome of a send from the transfer list. That state is reached through
 * share_state() and not through the fixture, so the fixture stops sharing after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "lib/command_table.h"
#include "share/send.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

using namespace std::chrono_literals;

struct ShareSendCommand : ::testing::Test {
    CommandTable table;
    kavrel::test::TempDir home;

    // Points the XDG data and cache directories into the temporary folder before any command runs,
    // so code that follows them stays out of the user's own folders.
    void SetUp() override {
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        register_share_commands(table);
        register_send_commands(table);
    }
    // Also runs after the test that never started sharing; the result is dropped either way.
    void TearDown() override { (void)call("share_stop"); }

    Outcome call(const std::string& name, Json args = Json::object()) {
        const auto payload = Payload::of_json(std::move(args));
        return table.find(name)->body(Args(name, payload));
    }
    // The copies have all four fields but name a file that does not exist, so they pass the checks
    // on the request and fail only once the send task looks at the disk.
    static Json items(std::size_t n) {
        Json out = Json::array();
        for (std::size_t i = 0; i < n; ++i)
            out.push_back({{"path", "/nowhere/v.cbz"}, {"series", "S"}, {"kind", "volume"}, {"name", "v.cbz"}});
        return out;
    }
    // Dereferences the shared state, so call it only after share_start has succeeded.
    std::vector<Transfer> transfers() { return transfer_list(**share_state().shared()); }
};

TEST_F(ShareSendCommand, ChecksComeInOrderAndOnlyAnAcceptedSendMakesATransfer) {
    // The tablet is unknown at this point too, so getting OFF_MESSAGE shows that the on/off check
    // comes before the peer lookup.
    auto off = call("share_send", {{"peerId", "tablet"}, {"items", items(1)}});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), OFF_MESSAGE);
    ASSERT_TRUE(call("share_start", {{"name", "Shelf"}, {"roots", Json::array()}}));

    // Both the peer and the empty list are wrong here; the peer's message wins, so the peer is
    // looked up before the items are counted.
    auto unknown = call("share_send", {{"peerId", "tablet"}, {"items", Json::array()}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "That device is no longer on this network. Check that Share is on there, then try again.");
    {
        // The block ends the lock before the next share_send, which has to look the tablet up in
        // the same map.
        auto shared = *share_state().shared();
        Peer tablet;
        tablet.id = "tablet";
        tablet.name = "Tablet";
        tablet.pull = true;
        tablet.ip = "127.0.0.1";
        std::lock_guard lock(shared->peers.mutex);
        shared->peers.value.emplace("tablet", tablet);
    }
    struct Case {
        std::size_t count;
        const char* error;
    };
    // Just outside both ends of the range: 0 and 2001 are refused, while the 2000 further down are
    // accepted.
    for (const auto& c : {Case{0, "Pick at least one volume or chapter."}, Case{2001, "Send at most 2000 items at a time."}}) {
        auto r = call("share_send", {{"peerId", "tablet"}, {"items", items(c.count)}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    auto bad = call("share_send", {{"peerId", "tablet"}, {"items", {{{"path", "/a"}, {"series", "S"}, {"name", "a"}}}}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("missing field `kind`"), std::string::npos) << bad.error();
    // None of the refused sends above leaves a transfer behind, not even one marked as failed.
    EXPECT_TRUE(transfers().empty());

    // Being accepted says nothing about the files: the call returns an id, and the missing file
    // shows up later in the transfer's status.
    auto sent = call("share_send", {{"peerId", "tablet"}, {"items", items(2000)}});
    ASSERT_TRUE(sent) << sent.error();
    const std::string id = std::get<Json>(*sent);
    EXPECT_FALSE(id.empty());
    // The send task finds the file gone.
    ASSERT_TRUE(kavrel::test::eventually([&] { return transfers().front().status != "preparing"; }));
    auto t = transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].id, id);
    EXPECT_EQ(t[0].count, 2000u);
    EXPECT_EQ(t[0].status, "failed");
    EXPECT_EQ(t[0].error, "“v.cbz” is no longer on disk. Re-scan the series, then pick it again.");
}

TEST_F(ShareSendCommand, SeriesItemsNeedNoRunningNode) {
    kavrel::test::write_file(home / "lib" / "S" / "Ch 1" / "1.jpg", "abc");
    auto r = call("share_series_items", {{"path", (home / "lib" / "S").string()}, {"title", "S"}});
    ASSERT_TRUE(r) << r.error();
    const Json& list = std::get<Json>(*r);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Ch 1.cbz");
    // The size is that of the loose pages, 3 bytes for "abc", since nothing has been packed yet;
    // only the name already has the archive's extension.
    EXPECT_EQ(list[0]["size"], 3);
}

}  // namespace
}  // namespace kavrel::share
