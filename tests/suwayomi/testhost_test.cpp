// curl drives a Suwayomi command through the real test host against the fake server.
#include <gtest/gtest.h>

#include "support/fake_suwayomi.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

// Covers both ends of one command: the request the host sends to the fake and the JSON or error
// text the caller gets back.
TEST(SuwayomiThroughTesthost, CurlListsSources) {
    test::FakeSuwayomi fake;
    // The entry with id "0" must not reach the caller, and the fields that "11" lacks must come
    // back as empty strings.
    fake.on(test::FakeSuwayomi::SOURCE_LIST,
            test::ScriptedReply::json(Json::parse(R"([{"id":"0","lang":"localsourcelang"},{"id":"11","name":"One"}])")));
    test::TesthostProcess host;
    test::TempDir dir;
    Json args = {{"baseUrl", fake.base_url()}, {"username", "u"}, {"password", "p"}};
    // The arguments go through a file so that the quotes in the JSON never meet the shell.
    test::write_file(dir / "args.json", args.dump());
    std::string out;
    int rc = test::run("curl -s --max-time 30 -X POST -H 'Content-Type: application/json' --data-binary @" +
                           (dir / "args.json").string() + " http://127.0.0.1:" + std::to_string(host.port()) +
                           "/ipc/suwayomi_sources",
                       &out);
    // Without -f, curl also exits with 0 on an HTTP error status, so this proves only that an
    // answer came; the body comparison below does the rest.
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Json::parse(out), Json::parse(R"([{"id":"11","name":"One","lang":"","display_name":"","icon_url":"","base_url":""}])"))
        << out;
    // Stops here on a wrong count, since the next line indexes the first request.
    ASSERT_EQ(fake.requests().size(), 1u);
    // Basic authorization is the base64 form of username, colon, password, here "u:p".
    EXPECT_EQ(fake.requests()[0].authorization, "Basic dTpw");

    // Failures come back as the host's error answer with the message as its body.
    auto gone = host.call("suwayomi_sources", R"({"baseUrl":"http://127.0.0.1:1","username":"","password":""})");
    EXPECT_EQ(gone.status, 400);
    EXPECT_TRUE(gone.body.starts_with("Could not reach Suwayomi: ")) << gone.body;
}

TEST(SuwayomiThroughTesthost, ServiceFlagIsCheckedAtStart) {
    std::string out;
    // 2>&1 puts the host's error output into `out`, where the message is looked for.
    int rc = test::run(std::string(KAVREL_TESTHOST_BIN) + " --port 0 --service nothing=http://127.0.0.1:1 2>&1", &out);
    EXPECT_NE(rc, 0);
    EXPECT_NE(out.find("unknown service: nothing"), std::string::npos) << out;
}

}  // namespace
}  // namespace kavrel
