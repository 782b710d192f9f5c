// The optional limits of a client: one on the whole request, one on the length of a body, and
// the cancel hook that ends a transfer in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/client.h"
#include "support/eventually.h"
#include "support/fake_suwayomi.h"

namespace kavrel::http {
namespace {

using test::FakeSuwayomi;
using test::ScriptedReply;

TEST(ClientOptionalLimits, WholeRequestTimeAndBodyLength) {
    FakeSuwayomi fake;
    Limits limits = default_limits();
    limits.total_timeout = std::chrono::milliseconds(500);
    limits.max_body = 1000;
    Client client("", limits);

    // A body that stops halfway ends at the whole-request limit, long before the stall limit.
    ScriptedReply slow = ScriptedReply::bytes(std::string(500, 's'), "text/plain");
    slow.cut_after = 10;
    slow.hang = true;
    fake.on("/slow", slow);
    auto start = std::chrono::steady_clock::now();
    auto a = client.send(Request{"GET", fake.base_url() + "/slow", {}, {}});
    ASSERT_TRUE(a) << "the head arrived";
    ASSERT_TRUE(a->body_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    fake.on("/big", ScriptedReply::bytes(std::string(1001, 'b'), "text/plain"));
    fake.on("/fits", ScriptedReply::bytes(std::string(1000, 'f'), "text/plain"));
    auto big = client.send(Request{"GET", fake.base_url() + "/big", {}, {}});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->body_error, "answer body larger than 1000 bytes");
    auto fits = client.send(Request{"GET", fake.base_url() + "/fits", {}, {}});
    ASSERT_TRUE(fits);
    EXPECT_FALSE(fits->body_error);
    EXPECT_EQ(fits->body.size(), 1000u);
}

TEST(ClientOptionalLimits, CancelHookEndsTheTransferInFlight) {
    FakeSuwayomi fake;
    Client client;  // the 60 s stall limit stays: only the hook can end these early
    std::atomic<bool> cancel{false};
    client.set_cancel_hook([&] { return cancel.load(); });
    // Cancels once `in_flight` holds.
    auto cancel_when = [&](std::function<bool()> in_flight) {
        cancel = false;
        return std::thread([&cancel, in_flight] {
            EXPECT_TRUE(kavrel::test::eventually(in_flight));
            cancel = true;
        });
    };

    ScriptedReply silent = ScriptedReply::bytes("never", "text/plain");
    silent.hang = true;  // no head at all
    fake.on("/silent", silent);
    std::atomic<bool> cut_sent{false};
    ScriptedReply stalled = ScriptedReply::bytes(std::string(500, 's'), "text/plain");
    stalled.cut_after = 10;  // the head and a little of the body, then nothing
    stalled.hang = true;
    stalled.on_cut = [&] { cut_sent = true; };
    fake.on("/stalled", stalled);

    auto start = std::chrono::steady_clock::now();
    std::thread t = cancel_when([&] { return !fake.requests_to("/silent").empty(); });
    auto a = client.exchange(Request{"GET", fake.base_url() + "/silent", {}, {}});
    t.join();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, FailureKind::Cancelled) << a.error().text;

    t = cancel_when([&] { return cut_sent.load(); });
    auto b = client.send(Request{"GET", fake.base_url() + "/stalled", {}, {}});
    t.join();
    ASSERT_TRUE(b) << "the head arrived";
    EXPECT_TRUE(b->body_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // Once the hook says no again, the same client works as before.
    cancel = false;
    fake.on("/fine", ScriptedReply::bytes("fine", "text/plain"));
    auto c = client.send(Request{"GET", fake.base_url() + "/fine", {}, {}});
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->body, "fine");
}

}  // namespace
}  // namespace kavrel::http
