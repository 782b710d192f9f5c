#pragma once
// The plug-in commands of the core, and the one entry point the hosts route plug-in calls through.
#include "plugins/plugin_router.h"

namespace kavrel {

// HTTP, opener, autostart, the credential store, the updater and the app's version.
void register_core_plugins(PluginRegistry& registry);

}  // namespace kavrel
