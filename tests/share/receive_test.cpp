#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "receive_support.h"
#include "support/eventually.h"
#include "share/receive.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using kavrel::test::eventually;
using kavrel::test::read_file;
using kavrel::test::write_file;

// The names differ by index and every item is 10 bytes, so 2,000 of them add up to the total of
// 20,000 bytes checked below.
Json items_of(std::size_t n) {
    Json items = Json::array();
    for (std::size_t i = 0; i < n; ++i) items.push_back(item("Blue Harbor", "chapter", fmt::format("Ch {}.cbz", i), 10));
    return items;
}

// Every regular file below `root`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    // Names starting with a dot are listed too, so a leftover ".x.cbz.part" shows up, while an
    // empty series folder does not. A link to a file is listed like a file.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.push_back(e.path().lexically_relative(root).string());
    // Directory iteration has no fixed order; sorting lets the callers compare against a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ShareOffers, AreCheckedStoredAndThenAnnounced) {
    Receiver rx;
    const auto post = [&](const Json& body) {
        // The body travels in a file, which keeps 2,000 items and their quotes off the shell
        // command line.
        write_file(rx.scratch / "o.json", body.dump());
        return curl(rx.scratch, fmt::format("--data-binary @'{}' '{}'", (rx.scratch / "o.json").string(),
                                            rx.url("/share/offer")));
    };
    const Json from = {{"id", "sender-device"}, {"name", "Sender"}, {"platform", "linux"}};
    // An unknown key is tolerated while a missing size is refused: these two items differ from a
    // valid one by just that.
    Json extra_key = item("S", "chapter", "c.cbz", 1);
    extra_key["label"] = "kept out";
    Json no_size = item("S", "chapter", "c.cbz", 1);
    no_size.erase("size");
    struct Case {
        const char* what;
        Json body;
        int status;
    } cases[] = {
        {"no items", {{"from", from}, {"items", Json::array()}}, 400},
        {"2,001 items", {{"from", from}, {"items", items_of(2001)}}, 400},
        {"own id", {{"from", {{"id", rx.shared().me.id}, {"name", "Me"}, {"platform", "linux"}}}, {"items", items_of(1)}}, 400},
        {"missing size", {{"from", from}, {"items", Json::array({no_size})}}, 400},
        {"extra key", {{"from", from}, {"items", Json::array({extra_key})}}, 200},
        {"2,000 items", {{"from", from}, {"items", items_of(2000)}}, 200},
    };
    // The offer is stored before the front end hears of it, so an answer given at once finds it.
    std::vector<bool> stored_when_announced;
    // Runs while the offer is being handled and takes the incoming mutex itself, so the event has
    // to be sent after the offer code has let go of that mutex.
    rx.shared().emitter = [&](std::string_view name, const Json& payload) {
        if (name != "share:offer") return;
        std::lock_guard lock(rx.shared().incoming.mutex);
        stored_when_announced.push_back(rx.shared().incoming.value.contains(payload["id"].get<std::string>()));
    };
    for (const auto& k : cases) {
        auto r = post(k.body);
        EXPECT_EQ(r.status, k.status) << k.what;
        if (k.status == 400) EXPECT_EQ(r.body, Json({{"error", "bad offer"}})) << k.what;
        else EXPECT_TRUE(r.body["id"].is_string()) << k.what;
    }
    // Two entries for the two accepted bodies: the four refused ones were never announced.
    EXPECT_EQ(stored_when_announced, (std::vector<bool>{true, true}));
    auto list = incoming_list(rx.shared());
    ASSERT_EQ(list.size(), 2u);
    // The order of the list is not relied on; the larger offer is picked by its item count.
    const auto& big = list[0].items.size() == 2000 ? list[0] : list[1];
    EXPECT_EQ(big.status, "pending");
    EXPECT_EQ(big.total, 20000u);
    {
        std::lock_guard lock(rx.shared().peers.mutex);
        ASSERT_TRUE(rx.shared().peers.value.contains("sender-device"));
        // The body names no address, so this one comes from the connection. Refused bodies carried
        // the same sender, but two accepted ones are enough to record it.
        EXPECT_EQ(rx.shared().peers.value["sender-device"].ip, "127.0.0.1");
    }
}

// What the process holds in memory now.
std::uint64_t resident_bytes() {
    // VmRSS is given in kB: for "VmRSS:   2048 kB" the six characters of the label are cut off,
    // stoull skips the blanks and stops at the unit, and 2048 * 1024 gives 2,097,152 bytes.
    // Without such a line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST(ShareOffers, UnansweredOffersAreBoundedPerPeerAndInTotalAndExpire) {
    Receiver rx;
    // Atomic because the test moves the time while the server may be reading it from another
    // thread.
    std::atomic<std::int64_t> now{1'700'000'000};
    set_clock_for_tests([&] { return now.load(); });
    // 2,000 items of long names: about 460 KB of offer each. Only the flood whose memory is
    // measured sends them: parsing each one kept costs a busy machine seconds.
    Json large = Json::array();
    for (int i = 0; i < 2000; ++i)
        large.push_back(item(std::string(100, 's'), "chapter", fmt::format("{}{}.cbz", std::string(100, 'n'), i), 1));
    const Json small = Json::array({item("S", "chapter", "a.cbz", 1)});
    // The file is named after the sender id, so a later call with the same id overwrites it; each
    // flood therefore sends what was written just before it.
    const auto body = [&](const std::string& from, const Json& items) {
        const auto file = rx.scratch / fmt::format("{}.json", from);
        write_file(file, Json({{"from", {{"id", from}, {"name", "S"}, {"platform", "linux"}}}, {"items", items}}).dump());
        return file;
    };
    // Posts `count` offers over one connection from `address`; how many got each status.
    const auto flood = [&](const std::string& from, const std::string& address, int count, bool is_large = false) {
        // curl expands "[1-600]" in the query into 600 requests and reuses the connection for
        // them. It prints one status code per line, and these lines are then counted. The doubled
        // braces are fmt's escape for curl's own "%{http_code}".
        std::string codes;
        kavrel::test::run(fmt::format("curl -s -m 300 --interface {} -o /dev/null -w '%{{http_code}}\\n' "
                                      "--data-binary @'{}' '{}?[1-{}]'",
                                      address, body(from, is_large ? large : small).string(), rx.url("/share/offer"), count),
                          &codes);
        std::map<std::string, int> by_status;
        std::istringstream lines(codes);
        for (std::string code; std::getline(lines, code);) ++by_status[code];
        return by_status;
    };
    const auto before = resident_bytes();
    // The first eight offers are kept and the other 592 refused, which shows the limit for one
    // peer.
    EXPECT_EQ(flood("flood", "127.0.0.1", 600, true), (std::map<std::string, int>{{"200", 8}, {"503", 592}}));
    // Kept whole, 600 offers of about 460 KB would come to some 276 MB of JSON, far over the 96
    // MiB allowed here; the eight that are kept need under 4 MB of it.
    EXPECT_LT(resident_bytes(), before + (96u << 20)) << "600 offers of 2,000 items held in memory";
    // The limit looks at id and address separately, so changing one of the two while keeping the
    // other does not open a fresh allowance.
    EXPECT_EQ(flood("flood-2", "127.0.0.1", 1), (std::map<std::string, int>{{"503", 1}})) << "another id, same address";
    EXPECT_EQ(flood("flood", "127.0.0.5", 1), (std::map<std::string, int>{{"503", 1}})) << "same id, another address";
    EXPECT_EQ(curl(rx.scratch, fmt::format("--data-binary @'{}' '{}'", body("x", small).string(), rx.url("/share/offer"))).body,
              Json({{"error", "Server busy"}}));
    // Cancelling its own offers makes no room: they were never answered.
    for (const auto& in : incoming_list(rx.shared()))
        curl(rx.scratch, fmt::format("-X POST '{}'", rx.url("/share/offer/" + in.id + "/cancel")));
    // One event for each of the eight cancels; the refused offers added none.
    EXPECT_EQ(rx.count("share:incoming"), 8u);
    EXPECT_EQ(flood("flood", "127.0.0.1", 1), (std::map<std::string, int>{{"503", 1}}));

    // Other peers are still answered until all of them together hold the most offers kept.
    const auto honest = curl(rx.scratch, fmt::format("--interface 127.0.0.7 --data-binary @'{}' '{}'",
                                                     body("honest", small).string(), rx.url("/share/offer")))
                            .body.value("id", "");
    ASSERT_FALSE(honest.empty());
    EXPECT_EQ(flood("b", "127.0.0.2", 8), (std::map<std::string, int>{{"200", 8}}));
    EXPECT_EQ(flood("c", "127.0.0.3", 8), (std::map<std::string, int>{{"200", 8}}));
    // The places taken are 8 cancelled but unanswered, 1 honest, then 8 and 8, which leaves 7 of
    // 32. The last post of "d" meets a full store, and since "d" already has offers waiting,
    // nothing is dropped for it.
    EXPECT_EQ(flood("d", "127.0.0.4", 8), (std::map<std::string, int>{{"200", 7}, {"503", 1}}));
    EXPECT_EQ(incoming_list(rx.shared()).size(), MAX_PENDING_OFFERS);
    // Answering brings the count of unanswered offers from 32 to 31, so "e" fits without pushing
    // another offer out.
    rx.accept(honest);  // an answered offer leaves room
    EXPECT_EQ(flood("e", "127.0.0.6", 1), (std::map<std::string, int>{{"200", 1}}));

    // Nobody answers: the offers expire, the front end hears so, and the flooding peer's are gone.
    now += OFFER_EXPIRES_AFTER + 1;
    // The clock now stands one past the expiry, so the eight old offers of this peer no longer
    // count against it and the new one is taken.
    EXPECT_EQ(flood("flood", "127.0.0.1", 1), (std::map<std::string, int>{{"200", 1}}));
    const auto list = incoming_list(rx.shared());
    ASSERT_EQ(list.size(), 2u) << "the answered one and the new one";
    // The 24 expired ones are 8 of "b", 8 of "c", 7 of "d" and 1 of "e". The eight cancelled
    // earlier go without a second event, and so does the honest one, which was answered.
    EXPECT_EQ(rx.count("share:incoming"), 8u + 1u + 24u) << "the cancels, the answer, the pending ones expired";
    // Expiry has no status of its own towards the front end: it is reported as a cancel.
    EXPECT_EQ(rx.last("share:incoming")->at("status"), "cancelled");
    // The clock function holds a reference to the local `now`, so it has to be taken out before
    // this test ends.
    set_clock_for_tests(nullptr);
}

// Four addresses fill every place of the unanswered offers; a device with nothing unanswered is
// still taken, in place of the oldest offer of an address holding the most, and the front end
// hears of that one as cancelled. The flooders themselves stay refused.
TEST(ShareOffers, AFewAddressesFillingEveryPlaceLockNobodyOut) {
    Receiver rx;
    const auto file = rx.scratch / "offer.json";
    const auto post = [&](const std::string& from, const std::string& address) {
        // One file serves all posts, since curl has finished reading it before the next call
        // writes it.
        write_file(file, Json({{"from", {{"id", from}, {"name", "S"}, {"platform", "linux"}}},
                               {"items", Json::array({item("S", "chapter", "a.cbz", 1)})}})
                             .dump());
        return curl(rx.scratch, fmt::format("--interface {} --data-binary @'{}' '{}'", address, file.string(),
                                            rx.url("/share/offer")));
    };
    // Ids in order of arrival: 0 to 7 belong to the first address, 8 to 15 to the second, and so
    // on. The expected victims below are picked by these positions.
    std::vector<std::string> flood;
    for (int a = 1; a <= 4; ++a) {
        for (std::size_t i = 0; i < MAX_PENDING_PER_PEER; ++i) {
            auto r = post(fmt::format("flood-{}", a), fmt::format("127.0.0.{}", 10 + a));
            ASSERT_EQ(r.status, 200) << r.body.dump();
            flood.push_back(r.body.at("id"));
        }
    }
    // Four addresses at eight offers each make 32, so the total is reached without one of them
    // passing its own limit.
    ASSERT_EQ(flood.size(), MAX_PENDING_OFFERS);
    const auto ids = [&] {
        std::set<std::string> out;
        for (const auto& in : incoming_list(rx.shared())) out.insert(in.id);
        return out;
    };
    struct Case {
        std::string from, address;
        // Id of the offer expected to give way. The first newcomer pushes out flood[0], which
        // leaves that address with seven; the second must then take from an address still at
        // eight, and the oldest there is flood[8].
        std::string dropped;
    };
    // All four hold eight: the oldest of all goes first, then the oldest of those still at eight.
    for (const auto& c : {Case{"fresh-1", "127.0.0.20", flood[0]}, Case{"fresh-2", "127.0.0.21", flood[8]}}) {
        auto r = post(c.from, c.address);
        ASSERT_EQ(r.status, 200) << c.from;
        const auto now = ids();
        // One in and one out: the store stays exactly full, so the next round starts from the same
        // pressure.
        EXPECT_EQ(now.size(), MAX_PENDING_OFFERS);
        EXPECT_TRUE(now.contains(r.body.at("id")));
        EXPECT_FALSE(now.contains(c.dropped)) << c.from;
        const auto told = rx.last("share:incoming");
        ASSERT_TRUE(told);
        EXPECT_EQ(told->at("id"), c.dropped);
        EXPECT_EQ(told->at("status"), "cancelled");
        // This address is down to seven, below its own limit, and is still refused: the store is
        // full, and a place is made just for a sender with nothing unanswered.
        EXPECT_EQ(post("flood-1", "127.0.0.11").status, 503) << "a flooder still holds offers";
        EXPECT_EQ(post("other-device", "127.0.0.12").status, 503) << "so does its address";
    }
    EXPECT_EQ(post("fresh-1", "127.0.0.20").status, 503) << "a taken sender has something unanswered now";
    // The two dropped offers are the only ones reported; refusals raise no event.
    EXPECT_EQ(rx.count("share:incoming"), 2u);
}

TEST(ShareOffers, AnswersReportTheirErrorsAndPreSkipWhatExists) {
    Receiver rx;
    auto id = rx.offer({item("Blue Harbor", "chapter", "Ch 1.cbz", 3), item("S", "extra", "x.cbz", 3)});
    // An unknown id gets the message for an offer that is gone, not the one for an offer already
    // answered.
    EXPECT_EQ(respond(rx.shared(), "nope", true).error(), "That offer is no longer available. Ask them to send it again.");
    rx.shared().roots.value.clear();
    // The failed accept must leave the offer pending, because the same id is declined next.
    EXPECT_EQ(respond(rx.shared(), id, true).error(),
              "Add a library folder first, so Kavrel knows where to save what you receive.");
    // Declining works with no library folder set, as nothing has to be saved.
    auto declined = respond(rx.shared(), id, false);
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->status, "declined");
    EXPECT_EQ(respond(rx.shared(), id, false).error(), "That offer was already answered.");

    // Everything there already: done at once, nothing to receive and no "share:received".
    rx.shared().roots.value = {rx.library.path().string()};
    write_file(rx.library / "Blue Harbor" / "Ch 1.cbz", "old");
    // Both items are settled for different reasons: the chapter is already on disk, while nothing
    // named "v.zip" exists and that volume is simply not taken.
    auto all_there = rx.offer({item("Blue Harbor", "chapter", "Ch 1.cbz", 3), item("S", "volume", "v.zip", 3)});
    auto done = rx.accept(all_there);
    EXPECT_EQ(done.status, "done");
    EXPECT_EQ(done.skipped, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(done.received.empty());
    // The folder of the skipped, never stored "S" item is not listed.
    EXPECT_EQ(done.folders, std::vector<std::string>{(rx.library / "Blue Harbor").string()});
    EXPECT_EQ(respond(rx.shared(), all_there, true).error(), "That offer was already answered.");
    EXPECT_EQ(rx.count("share:received"), 0u);
    EXPECT_EQ(rx.last("share:incoming")->at("status"), "done");
    EXPECT_EQ(rx.last("share:incoming")->at("skipped"), Json::array({0, 1}));
}

TEST(ShareUploads, StoreByteForByteAndFailWithoutLeavingParts) {
    Receiver rx;
    const std::string hundred(100, 'h');
    // Index 1 repeats index 0, index 2 is a volume, and index 3 has an extension that is not
    // taken.
    auto id = rx.offer({item("Blue Harbor", "chapter", "Ch 1.cbz", 100), item("Blue Harbor", "chapter", "Ch 1.cbz", 100),
                        item("Blue Harbor", "volume", "Vol 1.cbz", 5), item("Blue Harbor", "chapter", "bad.txt", 1)});
    EXPECT_EQ(rx.upload(id, 0, hundred).status, 409) << "not accepted yet";
    auto accepted = rx.accept(id);
    // The repeated chapter is not skipped yet: neither copy is on disk when the offer is accepted,
    // so the clash shows only on upload.
    EXPECT_EQ(accepted.skipped, std::vector<std::uint64_t>{3});
    const fs::path series = rx.library / "Blue Harbor";

    // One byte short, then one byte over: both fail with 400 and leave item 0 open, so the full
    // body further down is still accepted.
    auto short_body = rx.upload(id, 0, hundred.substr(1));
    EXPECT_EQ(short_body.status, 400);
    EXPECT_EQ(short_body.body, Json({{"error", "got 99 of 100 bytes"}}));
    auto long_body = rx.upload(id, 0, hundred + "x", "", true);
    EXPECT_EQ(long_body.status, 400);
    EXPECT_EQ(long_body.body, Json({{"error", "more data than offered"}}));
    EXPECT_EQ(files_below(rx.library.path()), std::vector<std::string>{}) << "no part left behind";

    EXPECT_EQ(rx.upload(id, 0, hundred).body, Json({{"ok", true}, {"skipped", false}}));
    EXPECT_EQ(read_file(series / "Ch 1.cbz"), hundred);
    // An index already recorded answers without "ok". That tells it apart from the first upload of
    // index 1 below, which has "ok" as well as "skipped".
    EXPECT_EQ(rx.upload(id, 0, hundred).body, Json({{"skipped", true}}));
    EXPECT_EQ(rx.upload(id, 3, "x").body, Json({{"skipped", true}}));
    // Indexes count from 0, so 4 is one past the last of the four items.
    EXPECT_EQ(rx.upload(id, 4, "x").body, Json({{"error", "no such item"}}));
    // The second item has the same destination: counted as skipped, the first file stays.
    EXPECT_EQ(rx.upload(id, 1, std::string(100, 'z')).body, Json({{"ok", true}, {"skipped", true}}));
    EXPECT_EQ(read_file(series / "Ch 1.cbz"), hundred);
    // Item 2 is still open, and the event waits until every item is received or skipped.
    EXPECT_EQ(rx.count("share:received"), 0u);

    write_file(rx.scratch / "vol", "12345");
    // The last open item completes the offer. Volumes go to a "volumes cbz" folder inside the
    // series, chapters directly into the series folder.
    EXPECT_EQ(rx.upload(id, 2, "12345", "", true).body, Json({{"ok", true}, {"skipped", false}}));
    EXPECT_EQ(kavrel::test::run(fmt::format("cmp '{}' '{}'", (rx.scratch / "vol").string(),
                                            (series / "volumes cbz" / "Vol 1.cbz").string())),
              0);
    auto state = curl(rx.scratch, "'" + rx.url("/share/offer/" + id) + "'");
    // The lists keep the order in which items were settled: 3 was skipped on accept and 1 later on
    // upload, hence 3 before 1.
    EXPECT_EQ(state.body, Json({{"received", {0, 2}}, {"skipped", {3, 1}}, {"status", "done"}}));
    auto received = rx.last("share:received");
    ASSERT_TRUE(received);
    // Counts the stored files, so the two skipped items are left out.
    EXPECT_EQ(received->at("count"), 2);
    EXPECT_EQ(received->at("id"), id);
    EXPECT_EQ(received->at("series"), Json::array({"Blue Harbor"}));
    EXPECT_EQ(received->at("from").at("id"), "sender-device");
    std::vector<std::string> keys;
    for (const auto& [k, v] : received->items()) keys.push_back(k);
    // Pins the exact set of fields, so one added or dropped in the event fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "from", "id", "series"}));
    EXPECT_EQ(files_below(rx.library.path()), (std::vector<std::string>{"Blue Harbor/Ch 1.cbz", "Blue Harbor/volumes cbz/Vol 1.cbz"}));
}

// A body of many buffers, past the stretch after which writing out begins and ending inside a
// buffer, whose first part came with the head and the rest only once the upload ran: stored whole
// and in order.
TEST(ShareUploads, ALargeBodyArrivingInPartsIsStoredByteForByte) {
    Receiver rx;
    // 9 MiB and 7 bytes, or 9,437,191: the odd 7 makes the body end inside a buffer.
    std::string big(9 * 1024 * 1024 + 7, '\0');
    // Varied bytes make a lost, repeated or swapped buffer visible, which a body of one repeated
    // value would hide.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
    auto id = rx.offer({item("S", "volume", "Vol 1.cbz", big.size())});
    rx.accept(id);
    const fs::path folder = rx.library / "S" / "volumes cbz";
    int fd = connect_tcp(rx.node.port());
    ASSERT_GE(fd, 0);
    const auto send_text = [&](std::string_view text) {
        // MSG_NOSIGNAL turns a closed connection into a failed send, where SIGPIPE would end the
        // whole test process. A partial send counts as failure too.
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    };
    const std::size_t first = 40000;
    ASSERT_TRUE(send_text(fmt::format("PUT /share/upload/{}/0 HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", id,
                                      big.size()) +
                          big.substr(0, first)));
    // The part file proves that the upload is already running, so the rest of the body is read
    // from the socket and not along with the head.
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / ".Vol 1.cbz.part"); }));
    ASSERT_TRUE(send_text(std::string_view(big).substr(first)));
    const auto reply = read_reply(fd);
    ::close(fd);
    EXPECT_NE(reply.find(R"({"ok":true,"skipped":false})"), std::string::npos) << reply;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 9 MB.
    EXPECT_TRUE(read_file(folder / "Vol 1.cbz") == big);
}

TEST(ShareUploads, AnAnsweredIndexIsNotReadAndTheConnectionCloses) {
    Receiver rx;
    auto id = rx.offer({item("S", "chapter", "a.cbz", 1), item("S", "chapter", "b.cbz", 1)});
    rx.accept(id);
    ASSERT_EQ(rx.upload(id, 0, "a").status, 200);
    int fd = connect_tcp(rx.node.port());
    ASSERT_GE(fd, 0);
    // Announces a million bytes and sends none of them: a server that read the body before
    // answering would keep this test waiting.
    const std::string head = fmt::format("POST /share/upload/{}/0 HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n", id);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    bool closed = false;
    const auto reply = read_reply(fd, &closed);  // answered without the body
    EXPECT_NE(reply.find("200"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"({"skipped":true})"), std::string::npos) << reply;
    // On a connection left open, body bytes arriving later would be taken for the next request.
    EXPECT_TRUE(closed) << "the unread body closes the connection";
    ::close(fd);
}

TEST(ShareUploads, ACancelStopsARunningUploadButAFinishedBodyIsStillRecorded) {
    Receiver rx;
    // 409,600 bytes, of which 65,536 go out at first. That leaves enough to feed the upload slowly
    // until it notices the cancel.
    const std::size_t size = 400 * 1024;
    auto id = rx.offer({item("S", "chapter", "slow.cbz", size), item("S", "chapter", "quick.cbz", 4)});
    rx.accept(id);
    const fs::path series = rx.library / "S";
    const auto appears = [](const fs::path& file) { return eventually([&] { return fs::exists(file); }); };
    const auto send_text = [](int fd, const std::string& text) {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    };
    // A running upload: its head and a first stretch of the body; the rest is held back.
    int slow = connect_tcp(rx.node.port());
    ASSERT_GE(slow, 0);
    const std::string first(64 * 1024, 's');
    ASSERT_TRUE(send_text(slow, fmt::format("POST /share/upload/{}/0 HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n",
                                            id, size) +
                                    first));
    ASSERT_TRUE(appears(series / ".slow.cbz.part"));
    // A second upload whose body is still to come; the sender's cancel goes on a connection made
    // beforehand, so that cancel and last bytes follow the start of the body at once.
    int cancel = connect_tcp(rx.node.port());
    ASSERT_GE(cancel, 0);
    int quick = connect_tcp(rx.node.port());
    ASSERT_GE(quick, 0);
    // Just the head is sent. The part file appears before any byte of the body, which lets the
    // test know that this upload has begun before it cancels.
    ASSERT_TRUE(send_text(quick, fmt::format("PUT /share/upload/{}/1 HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n", id)));
    ASSERT_TRUE(appears(series / ".quick.cbz.part"));
    ASSERT_TRUE(send_text(cancel, fmt::format("POST /share/offer/{}/cancel HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", id)));
    const auto cancelled = read_reply(cancel);
    ::close(cancel);
    EXPECT_NE(cancelled.find(R"({"ok":true})"), std::string::npos) << cancelled;
    // The second body ends before its first progress check: it is recorded although the offer is cancelled.
    ASSERT_TRUE(send_text(quick, "qqqq"));
    const auto reply = read_reply(quick);
    ::close(quick);
    EXPECT_NE(reply.find(R"({"ok":true,"skipped":false})"), std::string::npos) << reply;
    // The running upload fails at its next progress check, on a read 250 ms or more after its last
    // one: a little more of its body goes at a time until it answers (never the whole body).
    std::size_t sent = first.size();
    const std::string stretch(1024, 's');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops short of the full size: with a complete body the upload could be recorded, and the
    // cancel would go unseen.
    while (sent + stretch.size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd p{slow, POLLIN, 0};
        // Waits up to 100 ms for a reply and otherwise sends 1,024 more bytes, so a gap of 250 ms
        // is passed after about three rounds. A failed send also ends the loop, as the server may
        // have closed already.
        if (::poll(&p, 1, 100) > 0 || !send_text(slow, stretch)) break;
        sent += stretch.size();
    }
    const auto stopped = read_reply(slow);
    ::close(slow);
    // rfind with position 0 tests for a prefix: the reply has to start with this status line.
    EXPECT_EQ(stopped.rfind("HTTP/1.1 400 ", 0), 0u) << stopped;
    EXPECT_EQ(files_below(rx.library.path()), std::vector<std::string>{"S/quick.cbz"}) << "no part left behind";
    auto list = incoming_list(rx.shared());
    EXPECT_EQ(list[0].status, "cancelled");
    // The late finish adds index 1 to the list but does not turn the cancelled offer into a done
    // one.
    EXPECT_EQ(list[0].received, std::vector<std::uint64_t>{1});
}

TEST(ShareUploads, TwoUploadsOfOneIndexAtOnceNeverShareATemporaryFile) {
    Receiver rx;
    const std::size_t size = 1000;
    auto id = rx.offer({item("S", "chapter", "twice.cbz", size)});
    rx.accept(id);
    const fs::path series = rx.library / "S";
    // Opens an upload and hands back its socket with the body unfinished. EXPECT is used because
    // ASSERT needs a function returning void.
    const auto start = [&](const std::string& first_bytes) {
        int fd = connect_tcp(rx.node.port());
        const std::string head =
            fmt::format("PUT /share/upload/{}/0 HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", id, size);
        const std::string sent = head + first_bytes;
        EXPECT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size()));
        return fd;
    };
    const auto parts = [&] {
        std::size_t n = 0;
        std::error_code ec;
        // The series folder may not exist yet while this is polled; with the error code the
        // iteration is then empty instead of throwing, and the count stays 0.
        for (const auto& e : fs::directory_iterator(series, ec)) n += e.path().extension() == ".part";
        return n;
    };
    // The first upload is half written when the second one starts writing.
    int first = start(std::string(size / 2, 'a'));
    ASSERT_TRUE(eventually([&] { return parts() >= 1; })) << "the first upload never began writing";
    int second = start("");
    // Two part files at once mean that the second upload picked a name of its own next to the
    // first.
    ASSERT_TRUE(eventually([&] { return parts() >= 2; })) << "the second upload never began writing";
    // The first ends: what it moves into place is its own whole body, not the second's empty file.
    const std::string rest(size - size / 2, 'a');
    ASSERT_EQ(::send(first, rest.data(), rest.size(), MSG_NOSIGNAL), ssize_t(rest.size()));
    EXPECT_NE(read_reply(first).find(R"({"ok":true,"skipped":false})"), std::string::npos);
    ::close(first);
    const std::string other(size, 'b');
    ASSERT_EQ(::send(second, other.data(), other.size(), MSG_NOSIGNAL), ssize_t(other.size()));
    const auto reply = read_reply(second);
    ::close(second);
    // The second body arrives whole but finds the destination taken, so it is dropped and counted
    // as skipped.
    EXPECT_NE(reply.find(R"("skipped":true)"), std::string::npos) << reply;
    EXPECT_EQ(read_file(series / "twice.cbz"), std::string(size, 'a'));
    EXPECT_EQ(files_below(rx.library.path()), std::vector<std::string>{"S/twice.cbz"}) << "no part left behind";
    // The index is recorded once although two uploads of it ran to their end.
    EXPECT_EQ(incoming_list(rx.shared())[0].received, std::vector<std::uint64_t>{0});
}

TEST(ShareUploads, OnlyTheSendersAddressMayPollUploadOrCancel) {
    Receiver rx;
    auto id = rx.offer({item("S", "chapter", "a.cbz", 1)});
    rx.accept(id);
    const std::string stranger = "--interface 127.0.0.2 ";
    // Another address gets the same answer as for an unknown id, so the reply does not reveal that
    // the offer exists.
    EXPECT_EQ(curl(rx.scratch, stranger + "'" + rx.url("/share/offer/" + id) + "'").body, Json({{"error", "no such offer"}}));
    EXPECT_EQ(rx.upload(id, 0, "a", stranger).body, Json({{"error", "no such offer"}}));
    auto cancel = curl(rx.scratch, stranger + "-X POST '" + rx.url("/share/offer/" + id + "/cancel") + "'");
    EXPECT_EQ(cancel.status, 200);
    EXPECT_EQ(cancel.body, Json({{"ok", true}}));
    // The stranger's cancel was answered with "ok" and still changed nothing, which only the
    // stored status shows.
    EXPECT_EQ(incoming_list(rx.shared())[0].status, "accepted");
    EXPECT_EQ(files_below(rx.library.path()), std::vector<std::string>{});
    // The refused upload did not use up the item: its real sender can still deliver it.
    EXPECT_EQ(rx.upload(id, 0, "a").body, Json({{"ok", true}, {"skipped", false}}));
}

TEST(ShareUploads, HostileNamesAndPlantedLinksStayInsideTheSeriesFolder) {
    Receiver rx;
    kavrel::test::TempDir outside;
    write_file(outside / "victim", "untouched");
    // 300 bytes with the extension, more than the 255 that common Linux file systems allow for a
    // name.
    const std::string long_name = std::string(296, 'n') + ".cbz";
    std::string cjk;
    // Three UTF-8 bytes per character make 450 bytes from 150 characters, so a limit counted in
    // characters would let this name through.
    for (int i = 0; i < 150; ++i) cjk += "\xE6\xBC\xAB";
    // The explicit length of 9 keeps the zero byte and what follows it; without it the string
    // would end at "nul".
    auto id = rx.offer({item("..", "chapter", "a.cbz", 1), item("/tmp", "chapter", "../../up.cbz", 1),
                        item("S", "chapter", std::string("nul\0x.cbz", 9), 1), item("S", "chapter", "..", 1),
                        item("S", "chapter", long_name, 1), item("S", "chapter", cjk + ".cbz", 1),
                        item("S", "chapter", "link.cbz", 1), item("S", "chapter", "\x01\x1f.cbz", 1),
                        item("S", "chapter", "there.cbz", 1)});
    // The links are planted before the offer is accepted, so that accepting already meets the one
    // at the destination and skips item 8.
    fs::create_directories(rx.library / "S");
    fs::create_symlink(outside / "victim", rx.library / "S" / ".link.cbz.part");  // a planted part
    fs::create_symlink(outside / "victim", rx.library / "S" / "there.cbz");       // a planted destination
    auto accepted = rx.accept(id);
    // Cut to fit, the long names lose their extension and are not taken.
    EXPECT_EQ(accepted.skipped, (std::vector<std::uint64_t>{0, 3, 4, 5, 8}));
    for (std::size_t i = 0; i < accepted.items.size(); ++i) {
        if (std::find(accepted.skipped.begin(), accepted.skipped.end(), i) != accepted.skipped.end()) continue;
        EXPECT_EQ(rx.upload(id, i, "x").body, Json({{"ok", true}, {"skipped", false}})) << i;
    }
    EXPECT_EQ(read_file(outside / "victim"), "untouched");
    // Slashes and control bytes became underscores and leading dots are gone: "../../up.cbz" is
    // stored as "_.._up.cbz". The planted ".link.cbz.part" is no longer there either.
    EXPECT_EQ(files_below(rx.library.path()),
              (std::vector<std::string>{"S/__.cbz", "S/link.cbz", "S/nul_x.cbz", "S/there.cbz", "_tmp/_.._up.cbz"}));
    // symlink_status does not follow links, so this fails if the planted link itself had been
    // moved into place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(rx.library / "S" / "link.cbz")));
    EXPECT_EQ(incoming_list(rx.shared())[0].status, "done");
}

}  // namespace
}  // namespace kavrel::share
