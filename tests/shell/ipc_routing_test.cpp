// Plug-in commands on the ipc path: the same bridge call, checked against the permission table.
#include <gtest/gtest.h>

#include <future>

#include "lib/runtime.h"
#include "plugins/plugin_router.h"
#include "shell/ipc_call.h"
#include "support/dispatch.h"

namespace kavrel::shell {
namespace {

const std::string KEY(64, 'k');

struct Caller {
    std::string window_label = "main";
    std::optional<std::string> page_uri = "kavrel-app://localhost/index.html";
    std::optional<std::string> origin = "kavrel-app://localhost";
};

// One call as the web view would send it, answered through the ipc handler's routing.
Outcome call(const std::string& name, const Caller& caller, const Dispatcher& dispatcher) {
    IpcRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/" + name;
    r.origin = caller.origin;
    r.invoke_key = KEY;
    r.content_type = "application/json";
    r.body = {'{', '}'};
    r.window_label = caller.window_label;
    r.page_uri = caller.page_uri;
    auto read = read_ipc_request(r, KEY);
    if (auto* refused = std::get_if<IpcResponse>(&read))
        return fail(fmt::format("refused with {}", refused->status));
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    run_ipc_call(std::move(std::get<IpcCall>(read)), dispatcher,
                 [promise](Outcome o) { promise->set_value(std::move(o)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return fail("test: no answer in time");
    return future.get();
}

class IpcRouting : public testing::Test {
protected:
    IpcRouting() {
        table.add("own_command", RunMode::AtOnce, [](const Args&) -> Outcome { return Answer(Json("own")); });
    }
    CommandTable table;
    Dispatcher dispatcher{table, Runtime::instance()};
};

TEST_F(IpcRouting, PluginCommandsRunForTheMainWindowsOwnPageOnly) {
    EXPECT_EQ(test::json_of(call("plugin%3Aapp%7Cversion", {}, dispatcher)), "0.11.0");

    struct Case {
        const char* what;
        Caller caller;
    };
    const Case refused[] = {
        {"another window", {"signin"}},
        {"a web view of no window", {""}},
        {"a foreign page in the main window", {"main", "https://example.com/"}},
        {"an unknown page", {"main", std::nullopt}},
        {"a page under our scheme's name on another host", {"main", "kavrel-app://localhost.example.com/"}},
    };
    for (const auto& c : refused) {
        Outcome o = call("plugin%3Aapp%7Cversion", c.caller, dispatcher);
        ASSERT_FALSE(o) << c.what;
        EXPECT_EQ(o.error(), plugin_not_allowed_message("plugin:app|version")) << c.what;
        // The program's own commands are outside the permission table: they run for every caller
        // that passed the key and origin checks.
        EXPECT_EQ(test::json_of(call("own_command", c.caller, dispatcher)), "own") << c.what;
    }
    // A framed page of another origin never gets as far as the router.
    Caller framed_page{"main", "kavrel-app://localhost/", "http://127.0.0.1:9000"};
    Outcome framed = call("plugin%3Aapp%7Cversion", framed_page, dispatcher);
    ASSERT_FALSE(framed);
    EXPECT_EQ(framed.error(), "refused with 403");
}

TEST_F(IpcRouting, NamesGoToTheirOwnTable) {
    // A plug-in name is never looked up among the own commands, nor an own name among the plug-ins.
    Outcome unknown = call("plugin%3Amenu%7Cnew", {}, dispatcher);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Command plugin:menu|new not found");
    Outcome not_granted = call("plugin%3Aown_command", {}, dispatcher);
    ASSERT_FALSE(not_granted);
    EXPECT_EQ(not_granted.error(), plugin_not_allowed_message("plugin:own_command"));
    Outcome own = call("version", {}, dispatcher);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), "Command version not found");
}

}  // namespace
}  // namespace kavrel::shell
