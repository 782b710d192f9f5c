#pragma once
// The shell's plug-in commands ("plugin:<name>|<command>"). Every call is checked against the
// command permission table first: only the window "main" showing a page from the asset table may
// run them. The core registers the plug-ins that need no display (HTTP, opener, autostart, app);
// the shell adds its GTK ones (dialog, notification, window) to the same registry.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "appconfig/permissions.h"
#include "lib/command_table.h"

namespace kavrel {

// Who is calling, as the host knows it.
struct PluginCaller {
    std::string window_label;  // the label of the calling page's window
    bool local = false;        // the page was served from the asset table (not a remote page)
};

struct PluginCall {
    std::string name;  // full name, "plugin:http|fetch"
    Payload payload;
    PluginCaller caller;
    CommandScope scope;  // what the permission table grants this call (allow and deny lists)

    Args args() const { return Args(name, payload); }
};

// Replies exactly once, from any thread, now or later (for example after a dialog closes).
using PluginHandler = std::function<void(PluginCall call, ReplyFn reply)>;
using PluginBody = std::function<Outcome(const PluginCall& call)>;

class PluginRegistry {
public:
    // A handler that manages its own threads (the shell's GTK plug-ins run on the main loop).
    void add(std::string name, PluginHandler handler);
    // A body run like a command of the command table: at once, on the async executor or on the
    // blocking pool.
    void add(std::string name, RunMode mode, PluginBody body);

    PluginHandler find(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, PluginHandler, std::less<>> handlers_;
};

// The process-wide registry, holding the core's plug-ins from its first use.
PluginRegistry& plugin_registry();

// The message of a refused call.
std::string plugin_not_allowed_message(std::string_view name);

// Routes one plug-in call: refused unless the permission table allows it for this caller, then
// answered by the registered plug-in ("Command {} not found" when there is none).
void route_plugin_call(const std::string& name, Payload payload, const PluginCaller& caller, ReplyFn reply);
void route_plugin_call(const PluginRegistry& registry, const PermissionTable& table, const std::string& name,
                       Payload payload, const PluginCaller& caller, ReplyFn reply);

}  // namespace kavrel
