/*
 * Starts sharing in one of two test host processes and checks that the certificate served on its
 * TLS port has the fingerprint its status reports, that the two hosts have different device ids,
 * and that an id outlives share_stop.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/json.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::share {
namespace {

using kavrel::test::TesthostProcess;

TEST(ShareThroughTheTestHost, StartServesTheNamedCertificateAndMachineIdsMakeDevices) {
    TesthostProcess one({"--machine-id", "first-machine"});
    TesthostProcess two({"--machine-id", "second-machine"});
    auto started = one.call("share_start", R"({"name":"Desk","roots":[]})");
    ASSERT_EQ(started.status, 200) << started.body;
    auto status = Json::parse(started.body);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["discovery"], false) << "the tests' system bus leads nowhere";
    ASSERT_NE(status["tls_port"], 0);

    // The echo ends s_client's input, so it quits after the handshake. The fingerprint is the
    // SHA-256 of the certificate in DER form; sha256sum prints 64 hex digits and then a file name,
    // which the comparison cuts off.
    std::string digest;
    kavrel::test::run(fmt::format("echo | timeout 20 openssl s_client -connect 127.0.0.1:{} 2>/dev/null | "
                                  "openssl x509 -outform DER | sha256sum",
                                  status["tls_port"].get<int>()),
                      &digest);
    EXPECT_EQ(digest.substr(0, 64), status["fingerprint"]);

    // This host never started sharing, so its status has to give an id even while off.
    auto other = Json::parse(two.call("share_status").body);
    EXPECT_EQ(other["running"], false);
    EXPECT_NE(other["id"], status["id"]);

    auto stopped = Json::parse(one.call("share_stop").body);
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["id"], status["id"]);
    // An empty list is valid in itself, as the start above shows, so the 400 comes from sharing
    // being off.
    auto roots = one.call("share_set_roots", R"({"roots":[]})");
    EXPECT_EQ(roots.status, 400);
    EXPECT_EQ(roots.body, "Kavrel Share is off. Turn it on in Share, then try again.");
}

}  // namespace
}  // namespace kavrel::share
