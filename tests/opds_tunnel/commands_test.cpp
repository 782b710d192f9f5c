// opds_tunnel_start, opds_tunnel_stop and opds_tunnel_status.
#include <gtest/gtest.h>

#include "lib/command_table.h"
#include "opds_tunnel/tunnel_env.h"

namespace kavrel::opds_tunnel::test {
namespace {

using TunnelCommands = TunnelTest;

// Runs a command the way the application does, by name and with JSON arguments. The table is built
// anew for each call while the agent lives outside it, so a status call sees the agent that an
// earlier call started. The result of find is used unchecked: the name has to be a registered one.
Outcome run_command(const std::string& name, const Json& args) {
    CommandTable table;
    register_opds_tunnel_commands(table);
    const auto payload = Payload::of_json(args);
    return table.find(name)->body(Args(name, payload));
}

// Turns success and failure into one string, so that a failed command shows its error text in the
// comparison.
std::string answer_text(const Outcome& o) { return o ? std::get<Json>(*o).dump() : "error: " + o.error(); }

TEST_F(TunnelCommands, ABlankTokenLeavesARunningAgentUntouched) {
    FakeRelay relay;
    start(relay, 4568);
    ASSERT_TRUE(eventually([] { return opds_tunnel_status()->connected; }));
    // The last token is a tab and a UTF-8 no-break space, so blank covers more than ASCII white
    // space. The check comes before the running agent is replaced.
    for (const std::string token : {"", "   ", "\t\xC2\xA0"}) {
        auto r = opds_tunnel_start(token, relay.url(), 4568, "", "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "missing account token");
    }
    // A call missing an argument fails before anything changes, too.
    EXPECT_FALSE(run_command("opds_tunnel_start", {{"relayUrl", relay.url()}, {"localPort", 1u}}));
    // 70000 is above 65535, the highest port, and the error has to name the argument at fault.
    auto bad_port = run_command("opds_tunnel_start", {{"token", "t"}, {"relayUrl", relay.url()}, {"localPort", 70000u}});
    ASSERT_FALSE(bad_port);
    EXPECT_NE(bad_port.error().find("localPort"), std::string::npos);
    EXPECT_EQ(answer_text(run_command("opds_tunnel_status", Json::object())), R"({"running":true,"connected":true})");
    // The pause gives an unwanted restart time to reach the relay. One open and no close prove
    // that the first connection is still the same one.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(relay.count([](const Json& e) { return e["ev"] == "closed"; }), 0u);
    EXPECT_EQ(relay.count([](const Json& e) { return e["ev"] == "open"; }), 1u);
}

TEST_F(TunnelCommands, StartingTwiceReplacesTheFirstAgent) {
    FakeRelay relay;
    // A null username is accepted like one left out, as in the second call. The answer says
    // connected false because start returns before the connection is up.
    const auto first = run_command("opds_tunnel_start",
                                   {{"token", "first"}, {"relayUrl", relay.url()}, {"localPort", 4568u}, {"username", nullptr}});
    EXPECT_EQ(answer_text(first), R"({"running":true,"connected":false})");
    ASSERT_TRUE(relay.wait_opens(1));
    const auto second = run_command("opds_tunnel_start", {{"token", "second"}, {"relayUrl", relay.url()}, {"localPort", 4568u}});
    EXPECT_EQ(answer_text(second), R"({"running":true,"connected":false})");
    // The second open and the first close may come in either order, so both are awaited before the
    // events are read.
    ASSERT_TRUE(relay.wait_opens(2));
    ASSERT_TRUE(relay.wait_closes(1));
    const auto events = relay.events();
    std::vector<std::string> paths;
    for (const auto& e : events) {
        if (e["ev"] == "open") paths.push_back(e["path"]);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/opds-agent?token=first", "/opds-agent?token=second"}));
    std::this_thread::sleep_for(700ms);  // the first agent would have reconnected by now
    EXPECT_EQ(relay.count([](const Json& e) { return e["ev"] == "open"; }), 2u);
}

// Stopping with no agent running is no error and gives the same answer as a real stop.
TEST_F(TunnelCommands, StopWhileIdleAndAfterRunning) {
    EXPECT_EQ(answer_text(run_command("opds_tunnel_stop", Json::object())), R"({"running":false,"connected":false})");
    EXPECT_EQ(answer_text(run_command("opds_tunnel_status", Json::object())), R"({"running":false,"connected":false})");
    FakeRelay relay;
    start(relay, 4568);
    EXPECT_EQ(answer_text(run_command("opds_tunnel_stop", Json::object())), R"({"running":false,"connected":false})");
    ASSERT_TRUE(relay.wait_closes(1));
    EXPECT_EQ(answer_text(run_command("opds_tunnel_status", Json::object())), R"({"running":false,"connected":false})");
}

TEST_F(TunnelCommands, TheAuthorizationComesFromTheCredentials) {
    FakeRelay relay;
    LocalServer local(LocalServer::Mode::Echo);
    struct Case {
        std::string user, password;
        std::optional<std::string> authorization;
    };
    // Basic authorization encodes "user:password", so "u" without a password becomes "u:" and "p"
    // without a user ":p". One of the two is enough for a header; none is sent when the password
    // is empty and the user is blank after trimming.
    const Case cases[] = {
        {"", "", std::nullopt},
        {"  ", "", std::nullopt},
        {"u", "", "Basic dTo="},
        {" \tu\xC2\xA0", "", "Basic dTo="},  // trimmed as the server trims it
        {"", "p", "Basic OnA="},
        {"u", " p ", "Basic dTogcCA="},         // the password stays as it is
    };
    int n = 0;
    for (const auto& c : cases) {
        start(relay, local.port(), c.user, c.password);
        // A new id for each case keeps wait_frame from finding the end frame of an earlier one.
        const auto id = fmt::format("a{}", n++);
        relay.send(req_frame(id, "/opds"));
        ASSERT_TRUE(relay.wait_frame("end", id));
        const auto seen = local.requests().back().values("authorization");
        EXPECT_EQ(seen, c.authorization ? std::vector<std::string>{*c.authorization} : std::vector<std::string>{})
            << "[" << c.user << "] [" << c.password << "]";
    }
}

}  // namespace
}  // namespace kavrel::opds_tunnel::test
