#pragma once
// The credential store's plug-in commands, run on the blocking pool:
//   get {name} -> text or null ; set {name, value} ; delete {name}
#include "plugins/plugin_router.h"

namespace kavrel {

void register_secrets_plugin(PluginRegistry& registry);

}  // namespace kavrel
