/*
 * Takes a plug-in call from permission check to answer: the permission table yields the scope
 * granted to the caller, the registry yields the handler for the full name, and the handler gets
 * payload, caller and scope together. Bodies added with a run mode are wrapped into such handlers,
 * which run them and pass the outcome to the reply. The handler map is shared between threads
 * under one mutex, released before a handler runs.
 */
#include "plugins/plugin_router.h"

#include <fmt/format.h>

#include <memory>

#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "plugins/plugins.h"

namespace kavrel {

namespace {
// Turns whatever a body throws into a failed outcome, so the wrapper still has something to reply
// with and the page is not left waiting.
Outcome run_guarded(const PluginBody& body, const PluginCall& call) {
    try {
        return body(call);
    } catch (const std::exception& e) {
        return fail(fmt::format("background task failed: {}", e.what()));
    } catch (...) {
        return fail("background task failed: unknown error");
    }
}
}  // namespace

void PluginRegistry::add(std::string name, PluginHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(name)] = std::move(handler);
}

void PluginRegistry::add(std::string name, RunMode mode, PluginBody body) {
    add(std::move(name), [mode, body = std::move(body)](PluginCall call, ReplyFn reply) {
        if (mode == RunMode::AtOnce) {
            reply(run_guarded(body, call));
            return;
        }
        // Copies of the job share one PluginCall on the heap, which lives until the last of them
        // is gone.
        auto job = [body, call = std::make_shared<PluginCall>(std::move(call)), reply = std::move(reply)] {
            reply(run_guarded(body, *call));
        };
        if (mode == RunMode::Async) Runtime::instance().spawn(std::move(job));
        else Runtime::instance().spawn_blocking(std::move(job));
    });
}

PluginHandler PluginRegistry::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(name);
    // An unknown name gives an empty function, which must be tested before it is called.
    return it == handlers_.end() ? PluginHandler{} : it->second;
}

PluginRegistry& plugin_registry() {
    static PluginRegistry registry;
    static std::once_flag once;
    // Registration uses the reference it is given; calling plugin_registry() from inside it would
    // re-enter this call_once and hang.
    std::call_once(once, [] { register_core_plugins(registry); });
    return registry;
}

std::string plugin_not_allowed_message(std::string_view name) {
    return fmt::format("Command {} not allowed for this window", name);
}

void route_plugin_call(const PluginRegistry& registry, const PermissionTable& table, const std::string& name,
                       Payload payload, const PluginCaller& caller, ReplyFn reply) {
    auto scope = resolve_permission(table, name, caller.window_label, caller.local);
    if (!scope) {
        reply(fail(plugin_not_allowed_message(name)));
        return;
    }
    PluginHandler handler = registry.find(name);
    if (!handler) {
        reply(fail(Dispatcher::not_found_message(name)));
        return;
    }
    handler(PluginCall{name, std::move(payload), caller, std::move(*scope)}, std::move(reply));
}

void route_plugin_call(const std::string& name, Payload payload, const PluginCaller& caller, ReplyFn reply) {
    route_plugin_call(plugin_registry(), permission_table(), name, std::move(payload), caller, std::move(reply));
}

}  // namespace kavrel
