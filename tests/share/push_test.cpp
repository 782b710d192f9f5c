/*
 * Checks whole sends from the first status to the last: the stored transfer, the statuses it
 * passed through and what reached the other side. Most tests use a scripted peer, one delivers to
 * a real receiving node over TLS, and one parks offers for a device that only pulls. Files
 * supplies the items, and InstantPolls replaces the push clock so that long waits pass at once.
 * That clock is set for the whole process and lasts only as long as the object does.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "push_support.h"
#include "receive_support.h"
#include "tls_support.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kavrel::test::TempDir;
using kavrel::test::write_file;
using test_support::FakePeer;
using test_support::plain_peer;
using test_support::Sender;

using Statuses = std::vector<std::string>;
constexpr std::uint64_t BIG = 64ull << 20;

// The one-second poll wait passes at once.
struct InstantPolls {
    InstantPolls() {
        auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        // Sleeping moves the same time point that the clock reads, so timeouts run out just as
        // they would in real time. The shared pointer keeps that point alive after the constructor
        // has returned.
        set_push_clock_for_tests(PushClock{[now] { return *now; }, [now](std::chrono::milliseconds d) { *now += d; }});
    }
    ~InstantPolls() { set_push_clock_for_tests(std::nullopt); }
};

// Two volumes of 716803 and 5 bytes. The odd first size isn't a whole number of KiB, so a transfer
// in blocks must get its short last one right.
struct Files {
    TempDir dir;
    std::vector<SendItem> items;
    Files() {
        write_file(dir / "a.cbz", std::string(700 * 1024 + 3, 'a'));
        write_file(dir / "b.cbz", "bbbbb");
        for (auto name : {"a.cbz", "b.cbz"}) items.push_back(item(name, "volume", name));
    }
    // The size is left unset; the totals the tests expect show that the send measures the files
    // itself.
    SendItem item(const std::string& file, std::string kind, std::string name) const {
        SendItem i;
        i.path = dir / file;
        i.series = "Blue Harbor";
        i.kind = std::move(kind);
        i.name = std::move(name);
        return i;
    }
    // Points at a folder but is named as a .cbz, because the send packs the folder into an
    // archive.
    SendItem chapter(const std::string& folder) const { return item(folder, "chapter", folder + ".cbz"); }
    // Covers just the two starting files at their first sizes, 716808 bytes together. It doesn't
    // follow added chapters or a resized file.
    std::uint64_t total() const { return 700 * 1024 + 3 + 5; }
};

TEST(SharePush, ScriptedPeerAnswersEndTheTransferAsTheyShould) {
    const std::string offer_gone = "The other device couldn't take the offer. Update Kavrel on both devices, then try again.";
    // One scripted peer and the outcome it must lead to. An empty `error` means the text isn't
    // compared.
    struct Case {
        const char* what;
        std::pair<int, std::string> offer;
        std::string poll;
        int upload_status;
        Statuses statuses;
        std::string error;
        std::uint64_t done;
        std::uint64_t bytes;
        int uploads;
    };
    Files f;
    InstantPolls instant;
    // In "done at once" the peer skips both items, so nothing is uploaded, yet both count as done
    // with all 716808 bytes. In "upload refused" the first 409 ends the send, so the second file
    // is never tried and `uploads` is 1. The rows that fail on the offer never reach "waiting".
    const std::vector<Case> cases = {
        {"no id", {200, R"({"ok":true})"}, "", 200, {"preparing", "failed"}, offer_gone, 0, 0, 0},
        {"numeric id", {200, R"({"id":5})"}, "", 200, {"preparing", "failed"}, offer_gone, 0, 0, 0},
        {"offer refused", {500, R"({"error":"x"})"}, "", 200, {"preparing", "failed"},
         "Couldn't reach Reader. Check that both devices are on the same Wi‑Fi, then try again.", 0, 0, 0},
        {"not JSON", {200, "<html>"}, "", 200, {"preparing", "failed"}, "", 0, 0, 0},
        {"declined", {200, R"({"id":"o"})"}, R"({"status":"declined"})", 200, {"preparing", "waiting", "declined"}, "", 0, 0, 0},
        {"unknown state", {200, R"({"id":"o"})"}, R"({"status":"maybe"})", 200, {"preparing", "waiting", "failed"},
         "Reader sent an answer this version doesn't understand. Update Kavrel on both devices, then try again.", 0, 0, 0},
        {"error reply to a poll", {200, R"({"id":"o"})"}, R"({"error":"no such offer"})", 200,
         {"preparing", "waiting", "failed"}, "missing field `status`", 0, 0, 0},
        {"done at once", {200, R"({"id":"o"})"}, R"({"status":"done","skipped":[0,1]})", 200,
         {"preparing", "waiting", "sending", "done"}, "", 2, f.total(), 0},
        {"accepted", {200, R"({"id":"o"})"}, R"({"status":"accepted","skipped":[]})", 200,
         {"preparing", "waiting", "sending", "done"}, "", 2, f.total(), 2},
        {"upload refused", {200, R"({"id":"o"})"}, R"({"status":"accepted","skipped":[]})", 409,
         {"preparing", "waiting", "sending", "failed"},
         "Sending “a.cbz” stopped. Check that both devices are still on the same Wi‑Fi, then send again.", 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new peer and a new sender for each row, so requests and events don't carry over.
        FakePeer peer;
        peer.offer_reply = c.offer;
        peer.poll = [&](int) { return c.poll; };
        peer.upload_status = c.upload_status;
        Sender sender;
        auto t = sender.send(plain_peer(peer.addr()), f.items);
        EXPECT_EQ(sender.statuses(), c.statuses);
        if (!c.error.empty()) {
            EXPECT_EQ(t.error, c.error);
        }
        // A failure must always tell the user something, even in a row that doesn't fix the words.
        if (c.statuses.back() == "failed") {
            EXPECT_FALSE(t.error.empty());
        }
        EXPECT_EQ(t.done, c.done);
        EXPECT_EQ(t.bytes, c.bytes);
        // The total holds in the failed rows too, so it is set before the offer is answered.
        EXPECT_EQ(t.total, f.total());
        int uploads = 0;
        for (const auto& n : peer.requests()) {
            if (n.method != "PUT") continue;
            ++uploads;
            // Item 0 must arrive with 716803 bytes and item 1 with 5, whole and under the right
            // index, even when the peer then refuses it.
            EXPECT_EQ(n.body, n.path.ends_with("/0") ? f.total() - 5 : 5u) << n.path;
        }
        EXPECT_EQ(uploads, c.uploads);
    }
}

TEST(SharePush, NoAnswerWithin180SecondsCancelsTheOfferAndFails) {
    FakePeer peer;
    peer.poll = [](int) { return R"({"status":"pending"})"; };
    Files f;
    Sender sender;
    // The lambda limits the simulated clock to the send itself; the real one is back before the
    // checks run.
    auto t = [&] {
        InstantPolls instant;
        return sender.send(plain_peer(peer.addr()), f.items);
    }();
    EXPECT_EQ(t.status, "failed");
    EXPECT_EQ(t.error, "Reader didn't accept in time. Ask them to open Share, then send again.");
    EXPECT_EQ(peer.polls, 181);  // exactly 180 s is not yet too late
    auto requests = peer.requests();
    ASSERT_FALSE(requests.empty());
    // The cancel is the last request of all, so polling has stopped and the peer doesn't keep an
    // offer nobody waits for.
    EXPECT_TRUE(requests.back().path.ends_with("/offer/offer-1/cancel"));
}

// Runs on the real clock: with InstantPolls the 180 s limit could run out before the cancel
// arrives, and the transfer would end as failed instead.
TEST(SharePush, CancellingWhileWaitingOrUploadingEndsCancelledAndTellsThePeer) {
    for (bool mid_upload : {false, true}) {
        SCOPED_TRACE(mid_upload ? "mid upload" : "waiting");
        FakePeer peer;
        peer.slow_upload = mid_upload;
        // Mid upload the default poll reply accepts the offer; for the other case it must stay
        // pending so that the send goes on waiting.
        if (!mid_upload) peer.poll = [](int) { return R"({"status":"pending"})"; };
        Files f;
        // Larger than what the loopback socket buffers hold, so the upload is still running.
        fs::resize_file(f.dir / "a.cbz", BIG);
        Sender sender;
        std::thread canceller([&] {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            // Waits for proof that the wanted stage was reached, the first uploaded bytes or the
            // first poll, before cancelling. The 20 s limit keeps the thread from hanging if that
            // never happens.
            while (std::chrono::steady_clock::now() < deadline &&
                   (mid_upload ? peer.upload_bytes.load() == 0 : peer.polls.load() == 0))
                std::this_thread::sleep_for(10ms);
            // The id that `Sender::send` uses by default; it has to match for the cancel to find
            // the transfer.
            cancel(*sender.shared, "7a7a7a7a7a7a7a7a");
        });
        auto t = sender.send(plain_peer(peer.addr()), f.items);
        canceller.join();
        EXPECT_EQ(t.status, "cancelled");
        EXPECT_TRUE(peer.got("POST", "/offer/offer-1/cancel"));
        if (mid_upload) {
            // Fewer bytes than the file holds shows that the upload was broken off and not just
            // relabelled at its end.
            EXPECT_LT(peer.upload_bytes.load(), BIG);
        }
        EXPECT_EQ(t.done, 0u);
    }
}

TEST(SharePush, AStagedChapterFolderArrivesInTheReceiversLibraryOverPinnedTls) {
    test_support::Node receiver(true, "Receiver");
    TempDir library;
    // Accepted files are stored under this root, in a folder named after the series.
    receiver.shared().roots.value = {library.path().string()};
    std::atomic<bool> stop{false};
    // The send below blocks this thread until it ends, so the acceptance has to come from another
    // one, which looks for pending offers every 20 ms.
    std::thread answer([&] {  // the user on the other device accepts what comes
        while (!stop) {
            for (const auto& in : incoming_list(receiver.shared()))
                if (in.status == "pending") (void)respond(receiver.shared(), in.id, true);
            std::this_thread::sleep_for(20ms);
        }
    });
    Files f;
    write_file(f.dir / "Ch 5" / "2.jpg", "page two");
    write_file(f.dir / "Ch 5" / "10.jpg", "page ten");
    auto items = f.items;
    items.push_back(f.chapter("Ch 5"));

    Peer peer = plain_peer(fmt::format("127.0.0.1:{}", receiver.port()));
    // The TLS address is paired with the receiver's own certificate fingerprint, which the sender
    // checks the connection against.
    peer.tls = std::make_pair(fmt::format("127.0.0.1:{}", receiver.tls_port()), *receiver.shared().me.fp);
    Sender sender;
    auto t = sender.send(peer, items);
    // Set before the join, since the answering loop ends only on this flag.
    stop = true;
    answer.join();
    ASSERT_EQ(t.status, "done") << t.error;
    EXPECT_EQ(t.done, 3u);
    EXPECT_EQ(sender.statuses(), (Statuses{"preparing", "waiting", "sending", "done"}));
    const auto series = library / "Blue Harbor";
    // Volumes go into a subfolder of the series, while the chapter below sits directly in the
    // series folder.
    EXPECT_EQ(kavrel::test::read_file(series / "volumes cbz" / "a.cbz"), kavrel::test::read_file(f.dir / "a.cbz"));
    EXPECT_EQ(kavrel::test::read_file(series / "volumes cbz" / "b.cbz"), "bbbbb");
    std::string pages;
    kavrel::test::run(fmt::format("zipinfo -1 '{}'", (series / "Ch 5.cbz").string()), &pages);
    // The archive holds the pages in plain text order, where "10.jpg" comes before "2.jpg" because
    // '1' sorts before '2'. They were written the other way round, so this isn't the order of
    // creation.
    EXPECT_EQ(pages, "10.jpg\n2.jpg\n");
    EXPECT_FALSE(fs::exists(sender.staging / "7a7a7a7a7a7a7a7a"));  // a push's staging goes whatever the outcome
}

// A peer that announced TLS is reached over TLS only: neither an impostor on its TLS port nor a
// TLS port that refuses makes the push fall back to plain HTTP.
TEST(SharePush, NothingGoesOutInClearWhenTheTlsPortIsAnImpostorOrClosed) {
    TempDir certs;
    test_support::make_cert(certs.path(), "impostor", -1, 30);
    test_support::TlsImpostor impostor(certs.path());
    struct Case {
        const char* what;
        std::uint16_t tls_port;
        std::string error;
    };
    // The impostor completes a connection but shows the wrong certificate, and the refused port
    // has no listener. The user gets a different message for each, as only the first means the
    // device may not be the right one.
    const std::vector<Case> cases = {
        {"impostor", impostor.port,
         "Reader isn't the device it says it is (its security certificate changed). Turn Share off and on there, then try again."},
        {"refused", test_support::free_port(),
         "Couldn't reach Reader. Check that both devices are on the same Wi‑Fi, then try again."},
    };
    Files f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePeer http;  // a plain listener on the peer's HTTP port
        Peer peer = plain_peer(http.addr());
        // A fingerprint the impostor's certificate doesn't have, so the check must fail.
        peer.tls = std::make_pair(fmt::format("127.0.0.1:{}", c.tls_port), std::string(64, 'c'));
        Sender sender;
        auto t = sender.send(peer, f.items);
        EXPECT_EQ(t.status, "failed");
        EXPECT_EQ(t.error, c.error);
        // The plain listener works and its address is in the peer record, so a fallback to HTTP
        // would show up here as a request.
        EXPECT_TRUE(http.requests().empty());
    }
}

TEST(SharePush, PullOnlyPeersGetAParkedOfferOnlyWhenTheyHaveAnAddress) {
    Files f;
    write_file(f.dir / "Ch 1" / "1.jpg", "x");
    auto items = f.items;
    items.push_back(f.chapter("Ch 1"));

    Peer pull;
    pull.id = "tablet";
    pull.name = "Tablet";
    pull.pull = true;
    {
        Sender sender;  // known from mDNS alone: no address its inbox could be served to
        auto t = sender.send(pull, items);
        EXPECT_EQ(t.status, "failed");
        EXPECT_EQ(t.error, "Couldn't reach Tablet. Check that both devices are on the same Wi‑Fi, then try again.");
        // A send that can't be parked leaves neither an offer nor staged files behind.
        EXPECT_TRUE(sender.shared->outgoing.value.empty());
        EXPECT_FALSE(fs::exists(sender.staging / "7a7a7a7a7a7a7a7a"));
    }
    pull.ip = "127.0.0.1";
    // A new Sender, so the events and the record of the failed attempt, made under the same
    // default id, don't mix with this one.
    Sender sender;
    auto t = sender.send(pull, items);
    // For a pull-only peer the send returns while still waiting: the rest is up to the device,
    // which fetches the offer itself.
    EXPECT_EQ(t.status, "waiting");
    EXPECT_EQ(sender.statuses(), (Statuses{"preparing", "waiting"}));
    const auto& parked = sender.shared->outgoing.value.at("7a7a7a7a7a7a7a7a");
    EXPECT_EQ(parked.status, "pending");
    EXPECT_EQ(parked.device, "tablet");
    EXPECT_EQ(parked.ip, "127.0.0.1");
    // An assertion that stops the test, because the next line dereferences the path.
    ASSERT_TRUE(parked.staging);
    // Staged archives carry the item's index in front of the name, so the third item becomes "2-Ch
    // 1.cbz". Unlike after a push, the directory stays, as the device has yet to pull from it.
    EXPECT_TRUE(fs::exists(*parked.staging / "2-Ch 1.cbz"));

    // With no address, no TLS entry and no pull flag there is no way to reach this peer, and the
    // message says so instead of blaming the network.
    Peer direct = plain_peer("127.0.0.1:1");
    direct.addr.reset();
    auto none = sender.send(direct, f.items, "0b0b0b0b0b0b0b0b");
    EXPECT_EQ(none.error, "That device can't receive directly.");
}

}  // namespace
}  // namespace kavrel::share
