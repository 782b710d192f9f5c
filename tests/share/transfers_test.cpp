/*
 * Exercises the transfer records in a Shared object: adding them, changing them step by step,
 * cancelling and clearing them, and the events this emits. Recorded owns the Shared and collects
 * emitted events in order, so a test can check the stored state and the exact number of
 * announcements together. Transfer records go in through set_transfer, while offers are put
 * straight into the outgoing and incoming maps.
 */
#include <gtest/gtest.h>

#include "share/share.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;

// The emitter captures this, so a Recorded has to stay where it was built. on_event runs before
// the event is appended and may read the Shared, which lets a test see the state at the moment of
// the announcement.
struct Recorded {
    Shared shared;
    std::vector<std::pair<std::string, Json>> events;
    std::function<void(std::string_view)> on_event;
    Recorded() {
        shared.emitter = [this](std::string_view name, const Json& payload) {
            if (on_event) on_event(name);
            events.emplace_back(name, payload);
        };
    }
};

Transfer transfer(std::string id, std::string status, std::uint64_t created) {
    Transfer t;
    t.id = std::move(id);
    t.status = std::move(status);
    t.created = created;
    return t;
}

TEST(ShareTransfers, AreListedNewestFirstAndAnnouncedBeforeTheyAreStored) {
    Recorded r;
    EXPECT_TRUE(transfer_list(r.shared).empty());
    // No listing here can have 99 entries, so the check for 0 also fails if the hook never ran.
    std::size_t listed_when_announced = 99;
    r.on_event = [&](std::string_view) { listed_when_announced = transfer_list(r.shared).size(); };
    set_transfer(r.shared, transfer("a", "preparing", 100));
    EXPECT_EQ(listed_when_announced, 0u);
    r.on_event = nullptr;
    set_transfer(r.shared, transfer("b", "preparing", 200));
    auto list = transfer_list(r.shared);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "b");
    // Comparing the dumped text pins the names, order and defaults of the fields.
    EXPECT_EQ(Json(list[1]).dump(),
              R"({"id":"a","peer":"","peer_name":"","peer_platform":"","items":[],"status":"preparing","bytes":0,)"
              R"("total":0,"current":"","done":0,"count":0,"error":"","created":100})");
}

TEST(ShareTransfers, ChangesApplyAndAreEmittedButNotForClearedRecords) {
    Recorded r;
    set_transfer(r.shared, transfer("t", "preparing", 1));
    std::vector<SendItem> prepared(2);
    prepared[0].name = "a.cbz";
    prepared[0].size = 3;
    prepared[1].name = "b.cbz";
    prepared[1].size = 4;
    // Staging fills in the items and their sums: sizes 3 and 4 give total 7 and count 2.
    update_transfer(r.shared, "t", change::staged(prepared));
    update_transfer(r.shared, "t", change::waiting());
    update_transfer(r.shared, "t", change::sending());
    update_transfer(r.shared, "t", change::current_item("a.cbz"));
    // Moves bytes from 0 to 3 and done from 0 to 1, and leaves current at the item's name.
    update_transfer(r.shared, "t", change::item_finished(3));
    Transfer t = transfer_list(r.shared)[0];
    EXPECT_EQ(t.total, 7u);
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.items[1].name, "b.cbz");
    EXPECT_EQ(t.status, "sending");
    EXPECT_EQ(t.current, "a.cbz");
    EXPECT_EQ(t.bytes, 3u);
    EXPECT_EQ(t.done, 1u);
    fail(r.shared, "t", "the peer went away");
    EXPECT_EQ(r.events.back().second["status"], "failed");
    EXPECT_EQ(r.events.back().second["error"], "the peer went away");
    // A failed record still takes a later change; finishing it empties current.
    update_transfer(r.shared, "t", change::finished("done"));
    EXPECT_EQ(r.events.back().second["current"], "");
    // One event from set_transfer, five from the updates, one from fail and one from finished.
    EXPECT_EQ(r.events.size(), 8u);
    EXPECT_TRUE(std::all_of(r.events.begin(), r.events.end(), [](const auto& e) { return e.first == "share:transfer"; }));

    // The record's status is now "done", so it is removed and the calls below find nothing to
    // change.
    clear_finished(r.shared);
    update_transfer(r.shared, "t", change::item_finished(7));
    fail(r.shared, "t", "x");
    EXPECT_EQ(r.events.size(), 8u) << "a cleared record changes silently";
}

TEST(ShareTransfers, CancelMarksTheIdAndEndsParkedAndIncomingOffers) {
    Recorded r;
    kavrel::test::TempDir tmp;
    // The inner folder makes the staging directory non-empty, so removing it has to be recursive.
    fs::create_directories(tmp / "staging" / "inner");
    set_transfer(r.shared, transfer("parked", "waiting", 1));
    r.shared.outgoing.value["parked"] = Outgoing{"peer", std::nullopt, "pending", tmp / "staging"};
    r.shared.incoming.value["declined"].status = "declined";
    r.shared.incoming.value["pending"].status = "pending";
    // Drops the set-up event so the counts below start with cancel.
    r.events.clear();

    cancel(r.shared, "parked");
    EXPECT_TRUE(is_cancelled(r.shared, "parked"));
    EXPECT_EQ(r.shared.outgoing.value["parked"].status, "cancelled");
    EXPECT_FALSE(r.shared.outgoing.value["parked"].staging);
    EXPECT_FALSE(fs::exists(tmp / "staging"));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].first, "share:transfer");
    EXPECT_EQ(r.events[0].second["status"], "cancelled");

    // An offer already declined and an id nobody knows emit nothing, so the count stays at 1. The
    // unknown id is still remembered as cancelled.
    cancel(r.shared, "declined");
    cancel(r.shared, "nothing");
    EXPECT_EQ(r.shared.incoming.value["declined"].status, "declined");
    EXPECT_EQ(r.events.size(), 1u);
    EXPECT_TRUE(is_cancelled(r.shared, "nothing"));
    EXPECT_FALSE(is_cancelled(r.shared, "other"));

    // A pending incoming offer is announced as share:incoming, not as share:transfer.
    cancel(r.shared, "pending");
    EXPECT_EQ(r.shared.incoming.value["pending"].status, "cancelled");
    EXPECT_EQ(r.events.back().first, "share:incoming");
}

TEST(ShareTransfers, ClearFinishedKeepsOnlyWhatIsStillMoving) {
    Recorded r;
    // Each status doubles as the record's id, so the surviving keys show which statuses were kept.
    // The first five stay and the last five go; "odd" shows that an unknown status counts as
    // finished.
    const char* statuses[] = {"preparing", "waiting", "sending", "pending", "accepted",
                              "done", "declined", "cancelled", "failed", "odd"};
    for (const char* s : statuses) {
        set_transfer(r.shared, transfer(s, s, 1));
        r.shared.incoming.value[s].status = s;
        r.shared.outgoing.value[s].status = s;
    }
    // Clearing is silent: the count taken here must not grow.
    const auto events = r.events.size();
    clear_finished(r.shared);
    EXPECT_EQ(r.events.size(), events);
    const std::set<std::string> kept{"preparing", "waiting", "sending", "pending", "accepted"};
    // Generic because the three maps hold different value types; only their ids are compared.
    auto keys = [](const auto& map) {
        std::set<std::string> out;
        for (const auto& [k, v] : map) out.insert(k);
        return out;
    };
    EXPECT_EQ(keys(r.shared.transfers.value), kept);
    EXPECT_EQ(keys(r.shared.incoming.value), kept);
    EXPECT_EQ(keys(r.shared.outgoing.value), kept);
}

}  // namespace
}  // namespace kavrel::share
