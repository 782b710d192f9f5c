// curl as the pull-only peer: its inbox, its answers and its pulls of a parked offer.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <fmt/format.h>

#include "receive_support.h"
#include "share/send.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kavrel::test::read_file;
using kavrel::test::run;
using kavrel::test::TempDir;
using kavrel::test::write_file;
using test_support::curl;
using test_support::Node;

constexpr const char* ID = "0f0f0f0f0f0f0f0f";

// Puts a node in the state a finished send to a pull-only device leaves behind, by writing the
// offer, its transfer and the peer straight into the shared maps. Tests then act as the device
// through curl and look at those maps for the effect.
struct Parked {
    Node node{false, "Shelf"};
    TempDir files, scratch, staging_parent;
    // A subdirectory rather than a TempDir itself, because the node deletes it once the offer is
    // done and a test checks for that.
    fs::path staging = staging_parent / "st";

    // With `big_size` 0 the second file holds 307200 bytes of 't', so its content can be compared.
    // Otherwise it starts empty and is stretched to that size, which fills it with zero bytes
    // without building the content in memory.
    explicit Parked(std::uint64_t big_size = 0) {
        write_file(files / "one.cbz", "first file");
        write_file(files / "two.cbz", std::string(big_size ? 0 : 300 * 1024, 't'));
        if (big_size) fs::resize_file(files / "two.cbz", big_size);
        fs::create_directories(staging);
        Outgoing out{"tablet", "127.0.0.1", "pending", staging};
        // The first item is shown under a name that differs from its file name and holds double
        // quotes, so tests can tell which name is used where and how the quotes fare in JSON and
        // in a header.
        for (auto [name, shown] : {std::pair{"one.cbz", "Ch \"1\".cbz"}, std::pair{"two.cbz", "two.cbz"}}) {
            SendItem item;
            item.path = files / name;
            item.series = "S";
            item.kind = "chapter";
            item.name = shown;
            // The size is fixed here, as the announced one. A file that changes on disk later
            // doesn't change it.
            item.size = fs::file_size(item.path);
            out.items.push_back(item);
        }
        Transfer t;
        t.id = ID;
        t.status = "waiting";
        t.count = 2;
        set_transfer(shared(), t);
        shared().outgoing.value.emplace(ID, std::move(out));
        Peer tablet;
        tablet.id = "tablet";
        tablet.pull = true;
        tablet.ip = "127.0.0.1";
        // A low starting value: a request that refreshes the peer raises it, and one that mustn't
        // touch the record leaves it at 5.
        tablet.last_seen = 5;
        shared().peers.value.emplace("tablet", tablet);
    }
    Shared& shared() { return node.shared(); }
    // The single quotes are for the shell that runs curl; without them the '?' of a query could be
    // taken as a pattern.
    std::string url(std::string_view path) const { return fmt::format("'http://127.0.0.1:{}{}'", node.port(), path); }
    test_support::CurlReply answer(std::string_view status, std::string_view device = "tablet", std::string_view from = "127.0.0.1") {
        return curl(scratch, fmt::format("--interface {} -d '{}' {}", from,
                                         Json({{"device", device}, {"status", status}}).dump(),
                                         url(fmt::format("/share/inbox/{}", ID))));
    }
    // Returns a copy made under the lock, so a test can poll it while a pull is changing the
    // record.
    Transfer transfer() {
        std::lock_guard lock(shared().transfers.mutex);
        return shared().transfers.value.at(ID);
    }
    // Indices of the items pulled to the end. `at` throws if the offer has left the map, so this
    // also relies on finished and cancelled offers staying there.
    std::set<std::uint64_t> done() {
        std::lock_guard lock(shared().outgoing.mutex);
        return shared().outgoing.value.at(ID).done;
    }
    // Pulls item `index` with curl; its exit status, headers and body.
    struct Pulled {
        // Curl's own exit code, not the HTTP status: an error reply such as 404 still gives 0,
        // while a body cut short of its announced length doesn't.
        int exit = 0;
        std::string headers, body;
    };
    // Headers go to standard output, which `run` captures, and the body goes to a file, so the two
    // never mix. `extra` is placed before the URL and takes further curl options.
    Pulled pull(int index, const std::string& extra = "") {
        // Gives each call its own output file, so a pull that fetched nothing can't pick up the
        // body of an earlier one.
        static std::atomic<int> seq{0};
        const auto body = scratch / fmt::format("pulled-{}", seq++);
        Pulled p;
        p.exit = run(fmt::format("curl -s -m 60 -D- -o '{}' {} {}", body.string(), extra,
                                 url(fmt::format("/share/pull/{}/{}?device=tablet", ID, index))),
                     &p.headers);
        // Curl may leave no file when no body arrived; the body then stays empty instead of the
        // read failing.
        std::error_code ec;
        if (fs::exists(body, ec)) p.body = read_file(body);
        return p;
    }
};

TEST(SharePull, TheInboxListsOnlyTheDeviceAtItsOwnAddress) {
    Parked p;
    // Right device id, wrong address: the reply is an ordinary 200 with an empty list, the same as
    // for an unknown device, so it doesn't reveal that an offer exists.
    auto other_ip = curl(p.scratch, "--interface 127.0.0.2 " + p.url("/share/inbox?device=tablet"));
    EXPECT_EQ(other_ip.status, 200);
    EXPECT_EQ(other_ip.body, Json({{"offers", Json::array()}}));
    EXPECT_EQ(p.shared().peers.value.at("tablet").last_seen, 5u);
    EXPECT_EQ(curl(p.scratch, p.url("/share/inbox?device=phone")).body, Json({{"offers", Json::array()}}));
    EXPECT_EQ(curl(p.scratch, p.url("/share/inbox")).body, Json({{"error", "device required"}}));

    auto mine = curl(p.scratch, p.url("/share/inbox?device=tablet"));
    ASSERT_EQ(mine.status, 200);
    // The comparison is exact, so a field added to the reply, such as a path on this machine,
    // would fail it. The size 10 is the length of "first file".
    const Json want = {{"offers",
                        {{{"done", Json::array()},
                          {"from", device_json(p.shared().me)},
                          {"id", ID},
                          {"items",
                           {{{"series", "S"}, {"kind", "chapter"}, {"name", "Ch \"1\".cbz"}, {"size", 10}},
                            {{"series", "S"}, {"kind", "chapter"}, {"name", "two.cbz"}, {"size", 300 * 1024}}}},
                          {"status", "pending"}}}}};
    EXPECT_EQ(mine.body, want);
    // Only now has the request come from the address on record, so only now does it count as a
    // sign of life.
    EXPECT_GT(p.shared().peers.value.at("tablet").last_seen, 5u);
}

// Each step acts on the state the steps before it left: the refused ones must leave the offer
// pending, or the later "accepted" wouldn't get its 200. Answers that don't fit the current status
// get 409 with that status named, while a wrong device or address gets the same 404 as an unknown
// offer.
TEST(SharePull, AnswersFollowTheOfferStatusRules) {
    Parked p;
    struct Step {
        const char* what;
        std::function<test_support::CurlReply()> call;
        int status;
        Json body;
    };
    // The calls are stored as lambdas and run by the loop below, so building the list sends
    // nothing.
    const std::vector<Step> steps = {
        {"pull before accepting", [&] { return curl(p.scratch, p.url(fmt::format("/share/pull/{}/0?device=tablet", ID))); },
         404, {{"error", "no such item"}}},
        {"done while pending", [&] { return p.answer("done"); }, 409, {{"error", "offer is pending"}}},
        {"another device", [&] { return p.answer("accepted", "phone"); }, 404, {{"error", "no such offer"}}},
        {"another address", [&] { return p.answer("accepted", "tablet", "127.0.0.2"); }, 404, {{"error", "no such offer"}}},
        {"not an answer", [&] { return curl(p.scratch, "-d '{\"device\":\"tablet\"}' " + p.url(fmt::format("/share/inbox/{}", ID))); },
         400, {{"error", "bad answer"}}},
        {"accepted", [&] { return p.answer("accepted"); }, 200, {{"ok", true}}},
        {"accepted twice", [&] { return p.answer("accepted"); }, 409, {{"error", "offer is accepted"}}},
    };
    for (const auto& s : steps) {
        auto r = s.call();
        EXPECT_EQ(r.status, s.status) << s.what;
        EXPECT_EQ(r.body, s.body) << s.what;
    }
    EXPECT_EQ(p.transfer().status, "sending");
    // Accepting must not clear the staging directory, since packed chapters are read from it until
    // the device is finished.
    EXPECT_TRUE(fs::exists(p.staging));
    // No file has been pulled at this point: the device's own "done" ends the transfer, whatever
    // the node has counted.
    EXPECT_EQ(p.answer("done").status, 200);
    EXPECT_EQ(p.transfer().status, "done");
    EXPECT_FALSE(fs::exists(p.staging));
    // The finished offer is still known, so a late answer gets its status rather than "no such
    // offer".
    EXPECT_EQ(p.answer("declined").body, Json({{"error", "offer is done"}}));
}

TEST(SharePull, PulledFilesStreamWithTheirNameAndCountOnceWhenComplete) {
    Parked p;
    ASSERT_EQ(p.answer("accepted").status, 200);
    auto first = p.pull(0);
    EXPECT_EQ(first.exit, 0);
    EXPECT_NE(first.headers.find("HTTP/1.1 200"), std::string::npos) << first.headers;
    EXPECT_NE(first.headers.find("Content-Type: application/octet-stream"), std::string::npos) << first.headers;
    // Double quotes in the name become single ones, as a bare double quote would end the quoted
    // filename early.
    EXPECT_NE(first.headers.find("Content-Disposition: attachment; filename=\"Ch '1'.cbz\""), std::string::npos)
        << first.headers;
    EXPECT_EQ(first.body, "first file");
    // The transfer shows the name as the user knows it; only the header changes the quotes.
    EXPECT_EQ(p.transfer().current, "Ch \"1\".cbz");
    // A repeated pull is served in full, but finished items are kept as a set of indices: after
    // two pulls of item 0 the count is 1 and the bytes are 10, not 2 and 20.
    EXPECT_EQ(p.pull(0).body, "first file");
    EXPECT_EQ(p.done(), std::set<std::uint64_t>{0});
    EXPECT_EQ(p.transfer().done, 1u);
    EXPECT_EQ(p.transfer().bytes, 10u);

    // A file that grew since it was staged is cut at its announced size.
    {
        // Four more bytes make the file 307204 long, while 307200 were announced and must be what
        // arrives.
        std::ofstream grow(p.files / "two.cbz", std::ios::app);
        grow << "more";
    }
    auto second = p.pull(1);
    EXPECT_EQ(second.body, std::string(300 * 1024, 't'));
    EXPECT_EQ(p.done(), (std::set<std::uint64_t>{0, 1}));
    EXPECT_EQ(p.transfer().bytes, 10u + 300 * 1024);

    // Item 0 was already pulled and counted, yet asking again once the file is missing gives 410.
    // The refused pull leaves `current` at the last item served.
    fs::remove(p.files / "one.cbz");
    auto gone = curl(p.scratch, p.url(fmt::format("/share/pull/{}/0?device=tablet", ID)));
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.body, Json({{"error", "file is gone"}}));
    EXPECT_EQ(p.transfer().current, "two.cbz");
    // Two items have the indices 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(curl(p.scratch, p.url(fmt::format("/share/pull/{}/2?device=tablet", ID))).status, 404);
}

TEST(SharePull, CancellingEndsARunningPullWithoutCountingIt) {
    // 256 MiB at the 2 MiB per second set below would take 128 s, beyond curl's 60 s limit, so the
    // pull can't complete before the cancel comes.
    Parked p(256ull << 20);
    ASSERT_EQ(p.answer("accepted").status, 200);
    std::thread canceller([&] {
        // The deadline keeps the thread from spinning forever if the pull never starts; it then
        // cancels anyway and the checks below decide.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && p.transfer().current != "two.cbz")
            std::this_thread::sleep_for(10ms);
        // `current` is set as the pull begins, so this short wait lets part of the body flow and
        // the cancel lands in the middle of it.
        std::this_thread::sleep_for(200ms);
        cancel(p.shared(), ID);
    });
    auto pulled = p.pull(1, "--limit-rate 2M");
    // Joined before the checks, so the cancel has returned and nothing else uses the fixture.
    canceller.join();
    EXPECT_NE(pulled.exit, 0);
    EXPECT_LT(pulled.body.size(), 256ull << 20);
    EXPECT_TRUE(p.done().empty());
}

// A pull-only device is known by its id alone, and another address may take its record over once
// the device has been silent for 30 s; a send already made stays with the address of the last
// presence before it.
TEST(SharePull, AParkedSendIsHandedOnlyToTheAddressOfTheLastPresenceBeforeIt) {
    Node node{false, "Shelf"};
    TempDir files, scratch, staging;
    write_file(files / "one.cbz", "first file");
    // Atomic because the node's threads read the clock while the test moves it forward.
    std::atomic<std::int64_t> now{1'700'000'000};
    set_clock_for_tests([&] { return now.load(); });
    const auto url = [&](std::string_view path) { return fmt::format("'http://127.0.0.1:{}{}'", node.port(), path); };
    const auto from = [](std::string_view address) { return fmt::format("--interface {} ", address); };
    // Announces the tablet from the given source address. The body carries no address, so the one
    // the node records comes from the connection.
    const auto presence = [&](std::string_view address) {
        const Json device = {{"id", "tablet"}, {"name", "Tablet"}, {"platform", "android"}};
        return curl(scratch, from(address) + fmt::format("-d '{}' {}", device.dump(), url("/share/presence")));
    };
    // What share_send does: the peer as it stands when the user sends, then the send task.
    const auto send = [&](const std::string& id) {
        // A copy taken under the lock: when another address later claims the record in the map,
        // this send keeps the address it started with.
        Peer peer;
        {
            std::lock_guard lock(node.shared().peers.mutex);
            peer = node.shared().peers.value.at("tablet");
        }
        Transfer t;
        t.id = id;
        t.status = "preparing";
        set_transfer(node.shared(), t);
        SendItem item;
        item.path = files / "one.cbz";
        item.series = "S";
        item.kind = "volume";
        item.name = "one.cbz";
        item.size = 10;
        run_send(node.running->shared, id, {item}, peer, staging.path());
    };
    const auto inbox = [&](std::string_view address) {
        std::vector<std::string> ids;
        auto r = curl(scratch, from(address) + url("/share/inbox?device=tablet"));
        for (const auto& o : r.body["offers"]) ids.push_back(o["id"].get<std::string>());
        return ids;
    };
    const std::string first = "1111111111111111", second = "2222222222222222";

    ASSERT_EQ(presence("127.0.0.1").status, 200);
    send(first);
    // One second more than the 30 s of silence after which the record may be taken over.
    now += 31;
    // The reply to a presence tells how many offers wait for that device at that address.
    EXPECT_EQ(presence("127.0.0.2").body["inbox"], 0) << "the claim is allowed, the parked send is not its";
    EXPECT_EQ(node.shared().peers.value.at("tablet").ip, "127.0.0.2");
    EXPECT_EQ(inbox("127.0.0.2"), std::vector<std::string>{});
    const auto answer = [&](std::string_view address, const std::string& id) {
        return curl(scratch, from(address) + fmt::format("-d '{}' {}", Json({{"device", "tablet"}, {"status", "accepted"}}).dump(),
                                                         url("/share/inbox/" + id)));
    };
    // Knowing the offer's id doesn't help from the wrong address; answering and pulling both fail
    // as if it didn't exist.
    EXPECT_EQ(answer("127.0.0.2", first).body, Json({{"error", "no such offer"}}));
    EXPECT_EQ(curl(scratch, from("127.0.0.2") + url("/share/pull/" + first + "/0?device=tablet")).body,
              Json({{"error", "no such item"}}));

    // The device it was made for still finds, answers and pulls it.
    EXPECT_EQ(inbox("127.0.0.1"), std::vector<std::string>{first});
    EXPECT_EQ(answer("127.0.0.1", first).status, 200);
    std::string body;
    EXPECT_EQ(run(fmt::format("curl -s -m 30 {}", url("/share/pull/" + first + "/0?device=tablet")), &body), 0);
    EXPECT_EQ(body, "first file");

    // A send made after the claim goes to the address that claimed it: the protocol knows no more.
    send(second);
    // Both offers are for the same device id, and each address sees just its own.
    EXPECT_EQ(inbox("127.0.0.2"), std::vector<std::string>{second});
    EXPECT_EQ(inbox("127.0.0.1"), std::vector<std::string>{first});
    // The clock is shared by the whole process and its lambda refers to a local of this test, so
    // it must be put back before `now` goes out of scope.
    set_clock_for_tests(nullptr);
}

}  // namespace
}  // namespace kavrel::share
