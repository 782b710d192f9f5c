/*
 * Fills a registry with the core's commands by calling each plug-in's register function, then adds
 * the version query itself.
 */
#include "plugins/plugins.h"

#include "appconfig/app_config.h"
#include "plugins/autostart_plugin.h"
#include "plugins/http_plugin.h"
#include "plugins/opener_plugin.h"
#include "plugins/secrets_plugin.h"
#include "plugins/updater_plugin.h"

namespace kavrel {

void register_core_plugins(PluginRegistry& registry) {
    register_http_plugin(registry);
    register_opener_plugin(registry);
    register_autostart_plugin(registry);
    register_secrets_plugin(registry);
    register_updater_plugin(registry);
    // AtOnce means the reply is made on the calling thread, before the handler returns.
    registry.add("plugin:app|version", RunMode::AtOnce,
                 [](const PluginCall&) -> Outcome { return Answer(Json(app_config().version)); });
}

}  // namespace kavrel
