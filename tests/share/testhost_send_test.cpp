// Two test hosts as two devices: one sends volumes and a packed chapter folder to the other over
// pinned TLS, and curl plays a pull-only peer that fetches a parked offer.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "lib/json.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kavrel::test::EventStream;
using kavrel::test::TempDir;
using kavrel::test::TesthostProcess;
using kavrel::test::write_file;

// Errors come back as plain text. Parsing without exceptions turns such a body into a discarded
// value, after the status check has already reported the text.
Json call(const TesthostProcess& host, const std::string& name, const Json& args = Json::object()) {
    auto r = host.call(name, args.dump());
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    return Json::parse(r.body, nullptr, false);
}

// Waits until the host's only transfer has left the unfinished statuses.
Json finished_transfer(const TesthostProcess& host) {
    Json list;
    // 600 rounds with 50 ms between them give the transfer at least 30 seconds.
    for (int i = 0; i < 600; ++i) {
        list = call(host, "share_transfers");
        // The size is checked first, so an empty list keeps the loop waiting and is never indexed.
        if (list.size() == 1 && list[0]["status"] != "preparing" && list[0]["status"] != "waiting" &&
            list[0]["status"] != "sending")
            return list[0];
        std::this_thread::sleep_for(50ms);
    }
    // After a timeout the last state seen is returned, so the caller's assertion can print where
    // the transfer got stuck.
    return list.empty() ? Json() : list[0];
}

std::string curl(const std::string& args) {
    std::string out;
    kavrel::test::run("curl -s -m 30 " + args, &out);
    return out;
}

// The receiver has to start first, because its id, ports and fingerprint go into the sender's
// command line.
TEST(ShareSendingThroughTheTestHost, VolumesAndAPackedChapterArriveByteForByte) {
    TesthostProcess receiver({"--machine-id", "receiving-machine"});
    TempDir library, shelf;
    auto status = call(receiver, "share_start", {{"name", "Receiver"}, {"roots", {library.path().string()}}});
    ASSERT_TRUE(status["running"]);
    ASSERT_NE(status["tls_port"], 0);
    // Connected before the sender exists, so the offer event cannot be missed.
    EventStream offers(receiver.port());
    ASSERT_TRUE(offers.wait_connected());

    // Stands in for discovery: the sender is told outright where the receiver is and which
    // certificate fingerprint to expect from it.
    const std::string peer = fmt::format("id={},name=Receiver,platform=linux,ip=127.0.0.1,port={},tls={},fp={}",
                                         status["id"].get<std::string>(), status["port"].get<int>(),
                                         status["tls_port"].get<int>(), status["fingerprint"].get<std::string>());
    // Both hosts run on one machine, so they need different machine ids to count as two devices.
    TesthostProcess sender({"--machine-id", "sending-machine", "--share-peer", peer});
    ASSERT_TRUE(call(sender, "share_start", {{"name", "Sender"}, {"roots", {shelf.path().string()}}})["running"]);

    const fs::path series = shelf / "Blue Harbor";
    // 3 MiB, beside a second volume of a few bytes, so both a long and a very short body are sent.
    write_file(series / "volumes cbz" / "Blue Harbor v01.cbz", std::string(3 << 20, 'v'));
    write_file(series / "volumes cbz" / "Blue Harbor v02.cbz", "second volume");
    write_file(series / "Chapter 9" / "001.jpg", "page one");
    write_file(series / "Chapter 9" / "002.jpg", "page two");
    auto items = call(sender, "share_series_items", {{"path", series.string()}, {"title", "Blue Harbor"}});
    ASSERT_EQ(items.size(), 3u) << items.dump();
    // The volumes are listed first, at 0 and 1; the chapter folder follows at 2 under the name of
    // the archive it will become.
    EXPECT_EQ(items[2]["name"], "Chapter 9.cbz");

    // The listed items go into share_send unchanged, so the output of one command has to stay
    // valid input for the other.
    auto id = call(sender, "share_send", {{"peerId", status["id"]}, {"items", items}});
    ASSERT_TRUE(id.is_string()) << id.dump();
    auto offer = offers.wait_for("share:offer", 20s);
    ASSERT_TRUE(offer);
    // The answer uses the id from the receiver's own event, not the one share_send returned. It
    // has to come before the wait below, since the sender cannot finish until the offer is
    // accepted.
    call(receiver, "share_respond", {{"id", offer->data["id"]}, {"accept", true}});
    auto t = finished_transfer(sender);
    ASSERT_EQ(t["status"], "done") << t.dump();
    EXPECT_EQ(t["done"], 3);

    const fs::path got = library / "Blue Harbor";
    // Volumes are sent as they are, so the source files serve for the comparison. The chapter was
    // packed on the way and has no archive on the shelf, so its pages are read out instead.
    for (auto name : {"Blue Harbor v01.cbz", "Blue Harbor v02.cbz"})
        EXPECT_EQ(kavrel::test::run(fmt::format("cmp '{}' '{}'", (series / "volumes cbz" / name).string(),
                                                (got / "volumes cbz" / name).string())),
                  0)
            << name;
    std::string pages;
    EXPECT_EQ(kavrel::test::run(fmt::format("unzip -p '{}' 001.jpg 002.jpg", (got / "Chapter 9.cbz").string()), &pages), 0);
    // unzip -p writes the pages one after the other with nothing between them.
    EXPECT_EQ(pages, "page onepage two");
    (void)sender.call("share_stop");
    (void)receiver.call("share_stop");
}

TEST(ShareSendingThroughTheTestHost, CurlFetchesAParkedOfferAsAPullOnlyPeer) {
    TesthostProcess sender({"--machine-id", "parking-machine"});
    TempDir shelf, scratch;
    auto status = call(sender, "share_start", {{"name", "Shelf"}, {"roots", {shelf.path().string()}}});
    const std::string base = fmt::format("http://127.0.0.1:{}/share", status["port"].get<int>());
    kavrel::test::write_file(scratch / "me.json", R"({"id":"curl-tablet","name":"Tablet","platform":"android"})");
    // Announcing itself makes curl-tablet a known peer, which share_send needs. The announcement
    // names no port, so the sender has nowhere to push to and the offer waits in the inbox.
    auto presence = Json::parse(curl(fmt::format("--data-binary @'{}' '{}/presence'", (scratch / "me.json").string(), base)));
    EXPECT_EQ(presence["inbox"], 0);

    write_file(shelf / "S" / "Ch 2" / "01.jpg", "only page");
    auto items = call(sender, "share_series_items", {{"path", (shelf / "S").string()}, {"title", "S"}});
    ASSERT_EQ(items.size(), 1u);
    auto id = call(sender, "share_send", {{"peerId", "curl-tablet"}, {"items", items}}).get<std::string>();
    Json inbox;
    // share_send returns before the folder is packed and the offer parked, so the inbox may be
    // empty for the first few tries.
    EXPECT_TRUE(kavrel::test::eventually([&] {
        inbox = Json::parse(curl(fmt::format("'{}/inbox?device=curl-tablet'", base)));
        return !inbox["offers"].empty();
    }));
    ASSERT_EQ(inbox["offers"].size(), 1u) << inbox.dump();
    // The parked offer has the transfer's id, so that one id also serves for the answers and the
    // pull below.
    EXPECT_EQ(inbox["offers"][0]["id"], id);
    EXPECT_EQ(inbox["offers"][0]["items"][0]["name"], "Ch 2.cbz");

    // The doubled braces are fmt's escape for single ones: "accepted" sends
    // {"device":"curl-tablet","status":"accepted"}. With -d the request is a POST.
    const auto answer = [&](const char* s) {
        return Json::parse(curl(fmt::format("-d '{{\"device\":\"curl-tablet\",\"status\":\"{}\"}}' '{}/inbox/{}'", s, base, id)));
    };
    EXPECT_EQ(answer("accepted"), Json({{"ok", true}}));
    const auto pulled = scratch / "pulled.cbz";
    // -D- writes the headers to standard output while -o sends the body to the file, so the
    // returned text holds headers only.
    const auto headers = curl(fmt::format("-D- -o '{}' '{}/pull/{}/0?device=curl-tablet'", pulled.string(), base, id));
    // The download has the item's plain name, without the position that its staged file has in
    // front.
    EXPECT_NE(headers.find("Content-Disposition: attachment; filename=\"Ch 2.cbz\""), std::string::npos) << headers;
    std::string page;
    EXPECT_EQ(kavrel::test::run(fmt::format("unzip -p '{}' 01.jpg", pulled.string()), &page), 0);
    EXPECT_EQ(page, "only page");
    // The device reports the end itself, and the transfer is read only after this answer.
    EXPECT_EQ(answer("done"), Json({{"ok", true}}));
    auto t = call(sender, "share_transfers");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["status"], "done");
    EXPECT_EQ(t[0]["done"], 1);
    (void)sender.call("share_stop");
}

}  // namespace
}  // namespace kavrel::share
