/*
 * Sends requests to a running node and checks how the share routes answer: status, content type
 * and JSON body for good and bad paths, then what a presence call records and counts. The presence
 * tests also reach into the node's shared state, to fill in parked offers beforehand or to look up
 * the recorded peer afterwards. The query reader is called directly, without a node.
 */
#include <gtest/gtest.h>

#include "share/share.h"
#include "node_support.h"

namespace kavrel::share {
namespace {

using test_support::Node;

// The table separates three kinds of refusal: a path that is not known (404), an offer path with
// the wrong method (405), and a known path with malformed parts (400). Well-formed requests for
// something absent get a 404 that names what was not found.
TEST(ShareRoutes, TheRouteTableAnswersByMethodAndPath) {
    Node node(false);
    auto c = node.client();
    c.set_url_encode(false);  // paths go out byte for byte
    struct Case {
        const char* method;
        // "/share/offer/" has 13 bytes and "/cancel" 7, so a cancel path needs at least 20. In the
        // 19-byte path the two would have to share a slash.
        std::string path;
        // Indexes are unsigned 64-bit: 18446744073709551615 is the largest and parses, one more
        // gives 400. A single leading plus is accepted, so "+5" gets as far as the offer lookup,
        // while "-5", "++5" and "5x" do not.
        int status;
        const char* error;  // nullptr: not an error reply
    } cases[] = {
        {"GET", "/share", 200, nullptr},
        {"GET", "/share/hello", 200, nullptr},
        {"GET", "/share/hello/", 404, "not found"},
        {"GET", "/share/Hello", 404, "not found"},
        {"POST", "/share/hello", 404, "not found"},
        {"GET", "/share/offer/abc/cancel", 405, "method not allowed"},
        {"GET", "/share/offer//cancel", 405, "method not allowed"},  // 20 bytes: still a cancel path
        {"POST", "/share/offer/cancel", 405, "method not allowed"},  // 19 bytes: the offer "cancel"
        {"POST", "/share/offer/abc", 405, "method not allowed"},
        {"DELETE", "/share/offer/abc", 405, "method not allowed"},
        {"PUT", "/share/upload/abc", 400, "bad upload"},
        {"POST", "/share/upload/abc/1/2", 400, "bad upload"},
        {"POST", "/share/upload/abc/-5", 400, "bad upload"},
        {"POST", "/share/upload/abc/5x", 400, "bad upload"},
        {"POST", "/share/upload/abc/++5", 400, "bad upload"},
        {"GET", "/share/upload/abc/0", 404, "not found"},
        {"GET", "/share/pull/abc", 400, "bad request"},
        {"GET", "/share/pull/abc/18446744073709551616", 400, "bad request"},
        {"GET", "/share/inbox/abc", 404, "not found"},
        {"GET", "/other", 404, "not found"},
        {"POST", "/share/upload/abc/+5", 404, "no such offer"},
        {"PUT", "/share/upload/abc/5", 404, "no such offer"},
        {"GET", "/share/offer/", 404, "no such offer"},
        {"GET", "/share/pull/abc/18446744073709551615?device=x", 404, "no such item"},
        {"GET", "/share/inbox", 400, "device required"},
        {"POST", "/share/inbox/abc", 400, "bad answer"},
    };
    for (const auto& k : cases) {
        httplib::Request req;
        req.method = k.method;
        req.path = k.path;
        auto r = c.send(req);
        ASSERT_TRUE(r) << k.method << " " << k.path;
        EXPECT_EQ(r->status, k.status) << k.method << " " << k.path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << k.path;
        // Parsing without exceptions: a body that is not JSON becomes a discarded value and fails
        // the comparison for its own case, instead of ending the test.
        auto body = Json::parse(r->body, nullptr, false);
        if (k.error) EXPECT_EQ(body, Json({{"error", k.error}})) << k.method << " " << k.path;
        else EXPECT_EQ(body, device_json(node.shared().me)) << k.path;
    }
    // HEAD is not treated as GET here: the same path answers GET with 200.
    auto head = c.Head("/share/hello");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
}

TEST(ShareRoutes, PresenceReadsADeviceUnderSixteenKilobytes) {
    Node node(false);
    auto c = node.client();
    const std::string device = R"({"id":"phone1","name":"Phone","platform":"android"})";
    // Leading blanks, so that a cut at the limit takes the end of the object off.
    auto padded = [&](std::size_t total) { return std::string(total - device.size(), ' ') + device; };
    struct Case {
        // Blanks before a JSON value are legal, so padding changes the length alone. At 16,384
        // bytes the object is whole; at 16,385 its closing brace falls past the limit and parsing
        // fails.
        std::string body;
        // A repeated "id" is refused as well, though many JSON readers would quietly keep one of
        // the two values.
        int status;
    } cases[] = {
        {device, 200},
        {padded(16384), 200},
        {padded(16385), 400},  // cut at the limit, so no longer the whole record
        {padded(20000), 400},
        {R"({"id":"phone1","name":"Phone"})", 400},
        {R"({"id":"phone1","name":"Phone","platform":"a","id":"x"})", 400},
        {"", 400},
    };
    for (const auto& k : cases) {
        // A new client for each case, so a connection left in an odd state by an oversized body
        // cannot affect the next one.
        auto r = node.client().Post("/share/presence", k.body, "application/json");
        ASSERT_TRUE(r) << k.body.size();
        EXPECT_EQ(r->status, k.status) << k.body.substr(0, 80) << " (" << k.body.size() << " bytes)";
        if (k.status == 400) {
            EXPECT_EQ(r->body, R"({"error":"bad device"})");
        }
    }
    auto r = c.Post("/share/presence", device, "application/json");
    ASSERT_TRUE(r);
    // The reply carries the node's own record, not the caller's, and an inbox of 0 because nothing
    // is parked for this device.
    EXPECT_EQ(r->body, Json({{"device", device_json(node.shared().me)}, {"inbox", 0}}).dump());
    EXPECT_EQ(node.shared().peers.value.at("phone1").ip, "127.0.0.1");
}

TEST(ShareRoutes, PresenceCountsPendingOffersParkedForTheCallerAtItsAddress) {
    Node node(false);
    {
        // The lock covers just the setup and is released before the request, whose answer is
        // counted from this same map.
        std::lock_guard lock(node.shared().outgoing.mutex);
        auto& out = node.shared().outgoing.value;
        // Only o1 and o2 match in device, address and status. The others each miss one: o3 is
        // already accepted, o4 is parked for another address, and o5 for another device.
        out["o1"] = Outgoing{"phone1", "127.0.0.1", "pending", std::nullopt};
        out["o2"] = Outgoing{"phone1", "127.0.0.1", "pending", std::nullopt};
        out["o3"] = Outgoing{"phone1", "127.0.0.1", "accepted", std::nullopt};
        out["o4"] = Outgoing{"phone1", "10.0.0.9", "pending", std::nullopt};
        out["o5"] = Outgoing{"tablet", "127.0.0.1", "pending", std::nullopt};
    }
    auto r = node.client().Post("/share/presence", R"({"id":"phone1","name":"Phone","platform":"android"})",
                                "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->body)["inbox"], 2);
}

TEST(ShareRoutes, QueryParamTakesTheFirstDeviceValueVerbatim) {
    struct Case {
        // The value runs from the first "=" to the next "&" and is not decoded, so "a=b" and
        // "a%20b" come back unchanged. Key names must match in full and in case.
        std::string query;
        // An absent key and an empty value both give an empty string, so a caller cannot tell them
        // apart.
        std::string expected;
    } cases[] = {
        {"device=abc", "abc"},
        {"x=1&device=abc&device=def", "abc"},
        {"device&device=second", "second"},  // a bare key counts as absent
        {"device=a%20b", "a%20b"},
        {"device=a=b", "a=b"},
        {"Device=abc", ""},
        {"devices=abc", ""},
        {"", ""},
        {"device=", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(query_param(c.query), c.expected) << c.query;
}

}  // namespace
}  // namespace kavrel::share
