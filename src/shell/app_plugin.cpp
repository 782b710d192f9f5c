/*
 * Registers three fixed queries with the plug-in router. The name and identifier are copied into
 * their handlers, so `config` need not outlive this call, while the engine version is asked of the
 * loaded WebKit library at each call.
 */
#include "shell/app_plugin.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

namespace kavrel::shell {

void register_app_plugin(PluginRegistry& registry, const AppConfig& config) {
    registry.add("plugin:app|name", RunMode::AtOnce,
                 [name = config.product_name](const PluginCall&) -> Outcome { return Answer(Json(name)); });
    registry.add("plugin:app|identifier", RunMode::AtOnce,
                 [id = config.identifier](const PluginCall&) -> Outcome { return Answer(Json(id)); });
    registry.add("plugin:app|shell_version", RunMode::AtOnce, [](const PluginCall&) -> Outcome {
        return Answer(Json(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                       webkit_get_micro_version())));
    });
}

}  // namespace kavrel::shell
