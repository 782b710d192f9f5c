/*
 * Checks that an HTTPS client bound to one certificate fingerprint goes by that fingerprint alone.
 * It runs against a real node, then against a server whose certificate has expired and carries
 * another name, and last against a port with no server. The last case keeps pin failures apart
 * from ordinary connection errors.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "node_support.h"
#include "share/send.h"
#include "tls_support.h"

namespace kavrel::share {
namespace {

using namespace std::chrono_literals;
using test_support::Node;

std::string upper(std::string s) {
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(SharePinnedClient, AcceptsExactlyThePinnedCertificateInAnyCase) {
    Node node;
    ASSERT_TRUE(node.shared().me.fp);
    const std::string fp = *node.shared().me.fp;
    std::string off_by_one = fp;
    // Changes one digit to another valid one, so the pin is still well formed and can fail by
    // mismatch alone.
    off_by_one[10] = off_by_one[10] == '0' ? '1' : '0';
    const std::string url = fmt::format("https://127.0.0.1:{}/share/hello", node.tls_port());
    struct Case {
        std::string pin;
        bool accepted;
    };
    for (const auto& c : {Case{fp, true}, Case{upper(fp), true}, Case{off_by_one, false}}) {
        auto client = pinned_client(c.pin);
        ASSERT_TRUE(client);
        auto r = client->send("GET", url, "", 10s);
        if (c.accepted) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(Json::parse(r->body)["id"], node.shared().me.id);
        } else {
            ASSERT_FALSE(r);
            // A plain failure is not enough; the error must be recognisable as a wrong
            // certificate.
            EXPECT_TRUE(is_pin_failure(r.error())) << r.error().text;
        }
    }
}

TEST(SharePinnedClient, IgnoresDatesAndNamesButNotTheFingerprint) {
    kavrel::test::TempDir dir;
    // Valid from 30 days ago until yesterday, for a name that is not the address being called.
    const std::string fp = test_support::make_cert(dir.path(), "some.other.name", -30, -1);  // expired yesterday
    test_support::TlsImpostor server(dir.path());
    auto client = pinned_client(fp);
    ASSERT_TRUE(client);
    auto r = client->send("GET", fmt::format("https://127.0.0.1:{}/", server.port), "", 10s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 200);
}

TEST(SharePinnedClient, ARefusedConnectionIsNoPinFailure) {
    auto client = pinned_client(std::string(64, 'a'));
    ASSERT_TRUE(client);
    // The pin has a valid form and the port has no listener, so the request fails before any
    // certificate is seen.
    auto r = client->send("GET", fmt::format("https://127.0.0.1:{}/", test_support::free_port()), "", 10s);
    ASSERT_FALSE(r);
    EXPECT_FALSE(is_pin_failure(r.error())) << r.error().text;
}

}  // namespace
}  // namespace kavrel::share
