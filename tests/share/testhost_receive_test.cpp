/*
 * Plays a sending device with curl against a test host in its own process and follows one offer
 * from its posting through acceptance and uploads to the cleared list. host.call reaches the
 * host's commands, while curl talks to the HTTP port that share_start reports. The event stream
 * tells the test when the offer has arrived and when the files are stored.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/json.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;
using kavrel::test::EventStream;
using kavrel::test::TempDir;
using kavrel::test::TesthostProcess;

// The exit status is dropped and a request ends after 30 seconds, so a failed one shows up when
// its reply is parsed or compared.
std::string curl(const std::string& args) {
    std::string out;
    kavrel::test::run("curl -s -m 30 " + args, &out);
    return out;
}

TEST(ShareReceivingThroughTheTestHost, CurlSendsAnOfferThatIsAcceptedAndStored) {
    TesthostProcess host({"--machine-id", "receiving-machine"});
    TempDir library, scratch;
    // No offer has the id "x", yet the answer is that sharing is off, so that check comes first.
    auto off = host.call("share_respond", R"({"id":"x","accept":true})");
    EXPECT_EQ(off.body, "Kavrel Share is off. Turn it on in Share, then try again.");
    auto started = host.call("share_start", Json({{"name", "Shelf"}, {"roots", {library.path().string()}}}).dump());
    ASSERT_EQ(started.status, 200) << started.body;
    const int port = Json::parse(started.body)["port"];
    EventStream events(host.port());
    // The stream has to be connected before the offer is posted, or share:offer could pass unseen.
    ASSERT_TRUE(events.wait_connected());

    // 307207 bytes: the odd 7 at the end make a lost or padded tail visible to cmp.
    const std::string chapter(300 * 1024 + 7, 'c');
    kavrel::test::write_file(scratch / "chapter", chapter);
    kavrel::test::write_file(scratch / "volume", "a small volume");
    // The uploads below address the items by their position here, 0 for the chapter and 1 for the
    // volume. The sizes match the files exactly; "a small volume" is 14 bytes.
    Json offer = {{"from", {{"id", "sending-device"}, {"name", "Laptop"}, {"platform", "linux"}}},
                  {"items", Json::array({{{"series", "Blue Harbor"}, {"kind", "chapter"}, {"name", "Ch 1.cbz"},
                                           {"size", chapter.size()}},
                                          {{"series", "Blue Harbor"}, {"kind", "volume"}, {"name", "Vol 01.CBZ"},
                                           {"size", 14}}})}};
    kavrel::test::write_file(scratch / "offer.json", offer.dump());
    const std::string base = fmt::format("http://127.0.0.1:{}/share", port);
    auto id = Json::parse(curl(fmt::format("--data-binary @'{}' '{}/offer'", (scratch / "offer.json").string(), base)))["id"]
                  .get<std::string>();
    ASSERT_TRUE(events.wait_for("share:offer"));
    EXPECT_EQ(Json::parse(curl(fmt::format("'{}/offer/{}'", base, id)))["status"], "pending");

    auto answered = host.call("share_respond", Json({{"id", id}, {"accept", true}}).dump());
    ASSERT_EQ(answered.status, 200) << answered.body;
    EXPECT_EQ(Json::parse(answered.body)["status"], "accepted");
    // --data-binary sends a POST, while -T below sends a PUT; the upload path takes both.
    EXPECT_EQ(Json::parse(curl(fmt::format("'{}/upload/{}/0' --data-binary @'{}'", base, id, (scratch / "chapter").string()))),
              Json({{"ok", true}, {"skipped", false}}));
    EXPECT_EQ(Json::parse(curl(fmt::format("'{}/upload/{}/1' -T '{}'", base, id, (scratch / "volume").string()))),
              Json({{"ok", true}, {"skipped", false}}));
    auto received = events.wait_for("share:received");
    ASSERT_TRUE(received);
    // The count of 2 shows that the event stands for the whole offer, not for one file.
    EXPECT_EQ(received->data["count"], 2);

    // The kind decides the place: a chapter goes straight into the series folder, a volume into
    // "volumes cbz" below it. The upper-case extension is kept.
    const fs::path series = library / "Blue Harbor";
    EXPECT_EQ(kavrel::test::run(fmt::format("cmp '{}' '{}'", (scratch / "chapter").string(), (series / "Ch 1.cbz").string())), 0);
    EXPECT_EQ(kavrel::test::run(fmt::format("cmp '{}' '{}'", (scratch / "volume").string(),
                                            (series / "volumes cbz" / "Vol 01.CBZ").string())),
              0);
    auto listed = Json::parse(host.call("share_incoming").body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["status"], "done");
    // Both files together: 307207 + 14 = 307221 bytes.
    EXPECT_EQ(listed[0]["bytes"], chapter.size() + 14);
    EXPECT_EQ(host.call("share_clear_finished").body, "null");
    EXPECT_EQ(host.call("share_incoming").body, "[]");
    // Cancelling an unknown id is not an error.
    EXPECT_EQ(host.call("share_cancel", R"({"id":"none"})").body, "null");
    EXPECT_EQ(host.call("share_transfers").body, "[]");
    (void)host.call("share_stop");
}

}  // namespace
}  // namespace kavrel::share
