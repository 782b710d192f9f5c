/*
 * Drives the share commands by name through a CommandTable, as a caller with JSON arguments would.
 * The fixture points XDG_DATA_HOME at a temporary folder before it registers the commands, and the
 * helpers call and json run a command and turn its outcome into JSON to compare. The node lives
 * behind share_state(), outside the fixture, so TearDown stops it before the next test starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "lib/command_table.h"
#include "share/share.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;

struct ShareCommands : ::testing::Test {
    CommandTable table;
    kavrel::test::TempDir home;

    void SetUp() override {
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        register_share_commands(table);
    }
    void TearDown() override { (void)call("share_stop"); }

    // The name must be a registered command, because the result of find is dereferenced at once.
    Outcome call(const std::string& name, Json args = Json::object()) {
        const auto payload = Payload::of_json(std::move(args));
        return table.find(name)->body(Args(name, payload));
    }
    // A failed outcome becomes a JSON string holding the error text, so both kinds can be compared
    // and printed.
    static Json json(const Outcome& o) { return o ? std::get<Json>(*o) : Json(o.error()); }
};

TEST_F(ShareCommands, OffTheNodeAnswersItsOffStatusAndMessage) {
    auto stopped = call("share_stop");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(json(stopped)["running"], false);
    EXPECT_EQ(json(stopped)["id"], device_id());
    EXPECT_EQ(json(stopped)["name"], computer_name());
    EXPECT_EQ(json(call("share_status")), json(stopped));
    for (auto [name, args] : {std::pair{"share_set_roots", Json({{"roots", Json::array()}})}, {"share_peers", Json::object()}}) {
        auto r = call(name, args);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), OFF_MESSAGE);
    }
}

TEST_F(ShareCommands, ArgumentsAreCheckedBeforeTheBodyRuns) {
    auto r = call("share_start", {{"name", "x"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("roots"), std::string::npos) << r.error();
    // The refused start must leave the node off, not half started.
    EXPECT_FALSE(json(call("share_status"))["running"]);
}

TEST_F(ShareCommands, StartingAgainStopsTheOldNodeAndDeletesItsParkedFolders) {
    auto first = call("share_start", {{"name", "Desk"}, {"roots", {"/lib/a"}}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(json(first)["running"], true);
    EXPECT_EQ(json(first)["name"], "Desk");
    EXPECT_EQ(json(call("share_status")), json(first));

    auto shared = share_state().shared();
    ASSERT_TRUE(shared);
    EXPECT_EQ((*shared)->roots.value, std::vector<std::string>{"/lib/a"});
    ASSERT_TRUE(call("share_set_roots", {{"roots", {"/lib/b", "/lib/c"}}}));
    // Read through the handle taken before share_set_roots, so the roots have to change in place
    // in the running node's state.
    EXPECT_EQ((*shared)->roots.value, (std::vector<std::string>{"/lib/b", "/lib/c"}));

    const auto staging = home / "kavrel-share-parked";
    // The inner folder makes staging non-empty, so the restart has to delete it recursively.
    fs::create_directories(staging / "inner");
    (*shared)->outgoing.value["o1"] = Outgoing{"peer", std::nullopt, "pending", staging};

    auto second = call("share_start", {{"name", "Desk 2"}, {"roots", Json::array()}});
    ASSERT_TRUE(second);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(json(second)["name"], "Desk 2");
    EXPECT_EQ(json(second)["fingerprint"], json(first)["fingerprint"]) << "the saved identity is used again";
    // The handle from the first start is compared with a fresh one: a restart builds a new state
    // object.
    EXPECT_NE(share_state().shared()->get(), shared->get());
    EXPECT_TRUE(json(call("share_peers")).is_array());
}

}  // namespace
}  // namespace kavrel::share
