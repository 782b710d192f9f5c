/*
 * Turns the router's callback into a blocking call: the reply fills a promise and the caller waits
 * on its future, up to the timeout. The short overload uses the program's own registry and
 * permission table.
 */
#pragma once
// Routes one plug-in call and waits for its answer.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "plugins/plugin_router.h"

namespace kavrel::test {

inline Outcome route(const PluginRegistry& registry, const PermissionTable& table, const std::string& name,
                     const Json& args, PluginCaller caller = {"main", true},
                     std::chrono::seconds timeout = std::chrono::seconds(20)) {
    // Shared with the reply, because an answer after the timeout still needs a promise to fill.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    route_plugin_call(registry, table, name, Payload::of_json(args), caller,
                      [promise](Outcome o) { promise->set_value(std::move(o)); });
    if (future.wait_for(timeout) != std::future_status::ready) return fail("test: no answer in time");
    return future.get();
}

inline Outcome route(const std::string& name, const Json& args, PluginCaller caller = {"main", true}) {
    return route(plugin_registry(), permission_table(), name, args, std::move(caller));
}

}  // namespace kavrel::test
