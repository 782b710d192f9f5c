/*
 * Carries the credential commands to the process's secret store, reading the text arguments first
 * so that a bad payload fails before the store is touched.
 */
#include "plugins/secrets_plugin.h"

#include "secrets/secrets.h"

namespace kavrel {

namespace {

Outcome get(const PluginCall& call) {
    auto args = call.args();
    auto name = TRY(args.get<std::string>("name"));
    auto value = TRY(secrets::secret_store().get(name));
    // A name without a stored value answers null, which the page can tell from an empty text.
    return Answer(value ? Json(*value) : Json(nullptr));
}

Outcome set(const PluginCall& call) {
    auto args = call.args();
    auto name = TRY(args.get<std::string>("name"));
    auto value = TRY(args.get<std::string>("value"));
    return answer(secrets::secret_store().set(name, value));
}

Outcome remove(const PluginCall& call) {
    auto args = call.args();
    auto name = TRY(args.get<std::string>("name"));
    return answer(secrets::secret_store().remove(name));
}

}  // namespace

void register_secrets_plugin(PluginRegistry& registry) {
    registry.add("plugin:secrets|get", RunMode::Pool, get);
    registry.add("plugin:secrets|set", RunMode::Pool, set);
    // delete is a C++ keyword, hence the function's other name.
    registry.add("plugin:secrets|delete", RunMode::Pool, remove);
}

}  // namespace kavrel
