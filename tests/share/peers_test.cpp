/*
 * Checks how other devices become peers: from mDNS records, from presence calls, and through the
 * relay table that tells who is calling. The record tests pass plain values straight to the
 * parsing functions. The presence tests share a fixture with a hand-driven clock and a recording
 * emitter, so expiry is tested to the second without waiting. Timestamps are signed on the way in
 * and unsigned in the record, which is why times before 1970 get cases of their own.
 */
#include <gtest/gtest.h>

#include "share/discovery.h"
#include "share/share.h"
#include "support/capture_sink.h"

namespace kavrel::share {
namespace {

const std::string FP(64, 'a');

TEST(SharePeers, TlsValuesNeedAPortAndAFullFingerprint) {
    using O = std::optional<std::string>;
    // The port may carry a plus sign but must lie between 1 and 65535. The fingerprint is trimmed
    // and lowered, so 64 capital A match FP; 63 digits, or a g among them, do not. One missing
    // half voids the pair.
    struct Case {
        O port, fp;
        std::optional<std::pair<std::uint16_t, std::string>> expected;
    } cases[] = {
        {"4571", FP, std::make_pair(std::uint16_t(4571), FP)},
        {"+4571", FP, std::make_pair(std::uint16_t(4571), FP)},
        {"4571", "  " + std::string(64, 'A') + "\t", std::make_pair(std::uint16_t(4571), FP)},
        {"0", FP, std::nullopt},
        {"65536", FP, std::nullopt},
        {"abc", FP, std::nullopt},
        {"", FP, std::nullopt},
        {"-1", FP, std::nullopt},
        {"4571", std::string(63, 'a'), std::nullopt},
        {"4571", std::string(63, 'a') + "g", std::nullopt},
        {std::nullopt, FP, std::nullopt},
        {"4571", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tls_of(c.port, c.fp), c.expected) << c.port.value_or("-") << " " << c.fp.value_or("-");
}

TEST(SharePeers, ResolvedServicesBecomePeersByTheTxtRules) {
    auto svc = [](std::map<std::string, std::string> txt, std::vector<std::string> ips) {
        return ResolvedService{"X._kavrel._tcp.local.", std::move(txt), std::move(ips), 4570};
    };
    const std::map<std::string, std::string> full = {
        {"id", "peer1"}, {"name", "Desk"}, {"platform", "linux"}, {"app", "0.11.0"}, {"tls", "4571"}, {"fp", FP}};

    auto p = peer_from_service(svc(full, {"169.254.1.1", "192.168.1.20"}), "me", 1000);
    ASSERT_TRUE(p);
    // The link-local 169.254 address comes first in the list, yet the ordinary one is chosen. The
    // plain address uses the service's own port 4570, the TLS one the port from the TXT record.
    EXPECT_EQ(p->addr, "192.168.1.20:4570");
    ASSERT_TRUE(p->tls);
    EXPECT_EQ(p->tls->first, "192.168.1.20:4571");
    EXPECT_TRUE(p->secure);
    EXPECT_FALSE(p->pull);
    EXPECT_EQ(p->version, "0.11.0");
    EXPECT_EQ(p->last_seen, 1000u);
    EXPECT_EQ(p->full_name, "X._kavrel._tcp.local.");

    // Starts from a copy of the full record. Keys are dropped after the changes, so a key named in
    // both ends up missing.
    auto with = [&](std::map<std::string, std::string> changes, std::vector<std::string> drop = {}) {
        auto t = full;
        for (auto& [k, v] : changes) t[k] = v;
        for (auto& k : drop) t.erase(k);
        return t;
    };
    EXPECT_FALSE(peer_from_service(svc(with({}, {"id"}), {"10.0.0.2"}), "me", 0)) << "no id";
    EXPECT_FALSE(peer_from_service(svc(with({{"id", "me"}}), {"10.0.0.2"}), "me", 0)) << "own id";
    EXPECT_FALSE(peer_from_service(svc(full, {}), "me", 0)) << "IPv6 only, not pull";

    auto pull = peer_from_service(svc(with({{"role", "pull"}}), {"10.0.0.2"}), "me", 0);
    ASSERT_TRUE(pull);
    EXPECT_TRUE(pull->pull);
    // A pull peer gets no address even though the service had one, and without an address it is
    // not secure either, despite its valid TLS values.
    EXPECT_FALSE(pull->addr);
    EXPECT_FALSE(pull->secure);
    EXPECT_TRUE(peer_from_service(svc(with({{"role", "pull"}}), {}), "me", 0)) << "pull without an address";
    EXPECT_FALSE(peer_from_service(svc(with({{"role", "Pull"}}), {}), "me", 0)) << "role is compared exactly";

    auto link_local = peer_from_service(svc(full, {"169.254.9.9", "169.254.1.1"}), "me", 0);
    ASSERT_TRUE(link_local);
    // With nothing but link-local addresses the first in the list is used; they are not sorted.
    EXPECT_EQ(link_local->addr, "169.254.9.9:4570");

    // Bad TLS values cost the peer its secure mark, but not its place: a peer is still returned,
    // which the direct dereference relies on.
    EXPECT_FALSE(peer_from_service(svc(with({{"tls", "0"}}), {"10.0.0.2"}), "me", 0)->secure);
    EXPECT_FALSE(peer_from_service(svc(with({{"fp", "abc"}}), {"10.0.0.2"}), "me", 0)->secure);
    auto bare = peer_from_service(svc(with({}, {"name", "platform", "app"}), {"10.0.0.2"}), "me", -5);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, "Kavrel");
    EXPECT_EQ(bare->platform, "");
    // The time -5 becomes 0; converted as it stands it would turn into a huge number and look like
    // the far future.
    EXPECT_EQ(bare->last_seen, 0u) << "clock before 1970";

    // A missing address is written as null and not left out. The service name and the TLS address
    // do not appear.
    EXPECT_EQ(peer_json(*pull).dump(),
              R"({"id":"peer1","name":"Desk","platform":"linux","version":"0.11.0","addr":null,"secure":false,"pull":true,"last_seen":0})");
}

struct PresenceTest : ::testing::Test {
    std::int64_t now = 1'700'000'000;
    Shared shared;
    std::vector<std::pair<std::string, Json>> events;

    void SetUp() override {
        // The clock reads now through this, so a test moves time by adding to the member. TearDown
        // has to take it out again, or later calls would use a fixture that is gone.
        set_clock_for_tests([this] { return now; });
        shared.me.id = "me";
        shared.emitter = [this](std::string_view name, const Json& j) { events.emplace_back(name, j); };
        shared.tls_peers = std::make_shared<TlsPeers>();
    }
    void TearDown() override { set_clock_for_tests(nullptr); }

    // at throws for an unknown id, where operator[] would quietly create an empty record and hide
    // the failure.
    Peer& peer(const std::string& id) { return shared.peers.value.at(id); }
    static Device device(std::string id, std::string name = "Phone") { return Device{id, name, "android", "2.0", {}, {}}; }
};

TEST_F(PresenceTest, ANewDeviceIsAPullPeerAndAnnouncedOnce) {
    touch_presence(shared, device("p1", std::string(70, 'n')), "10.0.0.4");
    touch_presence(shared, device("p1"), "10.0.0.4");
    // The second call brings another name but no second event: the announcement is for new
    // devices, not for refreshes.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "share:peers");
    EXPECT_TRUE(events[0].second.is_null());
    EXPECT_TRUE(peer("p1").pull);
    EXPECT_EQ(peer("p1").ip, "10.0.0.4");
    EXPECT_EQ(peer("p1").last_seen, std::uint64_t(now));

    touch_presence(shared, device(""), "10.0.0.4");
    touch_presence(shared, device("me"), "10.0.0.4");
    EXPECT_EQ(shared.peers.value.size(), 1u) << "empty and own ids are ignored";

    Device d = device("p2", std::string(70, 'n'));
    d.platform = std::string(30, 'p');
    touch_presence(shared, d, std::nullopt);
    // Texts sent by a device are cut, the name from 70 to 60 characters and the platform from 30
    // to 20. A missing address does not keep a new device out.
    EXPECT_EQ(peer("p2").name.size(), 60u);
    EXPECT_EQ(peer("p2").platform.size(), 20u);
}

TEST_F(PresenceTest, AnotherAddressTakesARecordOverOnlyOnceItIsStale) {
    touch_presence(shared, device("p1", "First"), "10.0.0.4");
    struct Step {
        std::int64_t after;
        std::optional<std::string> ip;
        std::string name;
        bool taken;
    } steps[] = {
        {20, "10.0.0.5", "Other", false},
        {10, std::nullopt, "Other", false},   // 30 s: not yet stale
        {0, "::ffff:10.0.0.4", "Other", false},
        {1, "10.0.0.5", "Other", true},       // 31 s after the last accepted one
        {5, "10.0.0.5", "Same", true},        // the same address always refreshes
    };
    for (const auto& s : steps) {
        now += s.after;
        touch_presence(shared, device("p1", s.name), s.ip);
        // The name shows whether the call was taken: a refused one leaves the old name in place.
        EXPECT_EQ(peer("p1").name == s.name, s.taken) << s.after << " " << s.ip.value_or("none");
    }
    EXPECT_EQ(peer("p1").ip, "10.0.0.5");
}

TEST_F(PresenceTest, ListingDropsSilentPresencePeersAndSortsByName) {
    for (auto [id, name] : {std::pair{"c", "carol"}, {"a", "alice"}, {"b", "Bob"}}) touch_presence(shared, device(id, name), "10.0.0.9");
    Peer mdns;
    mdns.id = "m";
    mdns.name = "\xC3\x89mile";
    mdns.full_name = "M._kavrel._tcp.local.";
    shared.peers.value["m"] = mdns;

    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& p : list_peers(shared)) out.push_back(p.name);
        return out;
    };
    now += 30;
    // At exactly 30 s all are still listed. Case is ignored, since by bytes Bob would come before
    // alice; the accented name sorts after the ASCII ones.
    EXPECT_EQ(names(), (std::vector<std::string>{"alice", "Bob", "carol", "\xC3\x89mile"}));
    now += 1;
    EXPECT_EQ(names(), (std::vector<std::string>{"\xC3\x89mile"})) << "mDNS peers stay";

    set_clock_for_tests([] { return -10; });
    touch_presence(shared, device("x", "x"), std::nullopt);
    EXPECT_EQ(peer("x").last_seen, 0u);
    // The two are the mDNS peer and x. As nothing is dropped now, this also shows that the earlier
    // listing erased the three silent peers from the table instead of just hiding them.
    EXPECT_EQ(names().size(), 2u) << "nothing is dropped while the clock reads before 1970";
}

TEST(ShareClientIp, LoopbackRequestsAreLookedUpInTheRelayTable) {
    TlsPeers peers;
    // The table maps the local port of a relay's connection to the address of the client behind
    // it.
    peers.value[50000] = "192.168.1.20";
    using O = std::optional<std::string>;
    struct Case {
        O remote;
        std::uint16_t port;
        O expected;
    } cases[] = {
        {"127.0.0.1", 50000, "192.168.1.20"},
        {"127.9.9.9", 50000, "192.168.1.20"},
        {"::1", 50000, "192.168.1.20"},
        {"127.0.0.1", 50001, "127.0.0.1"},
        {"10.0.0.7", 50000, "10.0.0.7"},
        {"::ffff:127.0.0.1", 50000, "::ffff:127.0.0.1"},
        {std::nullopt, 50000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(client_ip(c.remote, c.port, peers), c.expected) << c.remote.value_or("-");
}

}  // namespace
}  // namespace kavrel::share
