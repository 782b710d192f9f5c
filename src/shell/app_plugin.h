#pragma once
// The application plug-in's queries beyond `version` (which the core answers):
//   name -> the product name ; identifier -> the application identifier
//   shell_version -> the version of the web engine the shell is built on ("2.50.1")
#include "appconfig/app_config.h"
#include "plugins/plugin_router.h"

namespace kavrel::shell {

void register_app_plugin(PluginRegistry& registry, const AppConfig& config);

}  // namespace kavrel::shell
