// The optional limits of a client: one on the whole request, one on the length of a body.
#include <gtest/gtest.h>

#include "http/client.h"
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

}  // namespace
}  // namespace kavrel::http
