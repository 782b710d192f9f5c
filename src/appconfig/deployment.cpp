#include "appconfig/deployment.h"

#include <fmt/format.h>

#include <mutex>

#include "appconfig/permissions.h"

namespace kavrel {

namespace {

struct Store {
    std::mutex mutex;
    DeploymentSettings settings = app_config().deployment;
};

Store& store() {
    static Store s;
    return s;
}

}  // namespace

DeploymentSettings deployment() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return s.settings;
}

Status set_deployment_from_flag(std::string_view flag) {
    auto eq = flag.find('=');
    if (eq == std::string_view::npos || eq == 0) return fail(fmt::format("--deployment wants NAME=VALUE, not {}", flag));
    std::string_view name = flag.substr(0, eq);
    std::string value(flag.substr(eq + 1));
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (name == "serviceOrigin") {
        while (value.ends_with('/')) value.pop_back();
        s.settings.service_origin = value;
        s.settings.service_configured = !value.empty();
        if (!value.empty()) {
            for (const char* command : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                                        "plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"})
                allow_in_command_scope(command, Json{{"url", value + "/api/*"}});
        }
    } else if (name == "relayOrigin") {
        while (value.ends_with('/')) value.pop_back();
        s.settings.relay_origin = value;
    } else if (name == "togetherOrigin") {
        while (value.ends_with('/')) value.pop_back();
        s.settings.together_origin = value;
        // Room look-ups go through the HTTP plug-in to the same host, "ws" read as "http".
        if (value.starts_with("ws")) {
            std::string http = "http" + value.substr(2) + "/rooms*";
            for (const char* command : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                                        "plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"})
                allow_in_command_scope(command, Json{{"url", http}});
        }
    } else if (name == "iceServers") {
        s.settings.ice_servers = value;
    } else if (name == "updaterEndpoint") {
        s.settings.updater_endpoint = value;
    } else if (name == "updaterPubkey") {
        s.settings.updater_pubkey = value;
    } else {
        return fail(fmt::format("unknown deployment setting {}", name));
    }
    return {};
}

Json deployment_for_page() {
    DeploymentSettings d = deployment();
    return Json{{"serviceOrigin", d.service_origin},
                {"serviceConfigured", d.service_configured},
                {"updaterEndpoint", d.updater_endpoint},
                {"relayOrigin", d.relay_origin},
                {"togetherOrigin", d.together_origin},
                {"iceServers", d.ice_servers},
                {"updaterConfigured", !d.updater_endpoint.empty() && !d.updater_pubkey.empty()}};
}

}  // namespace kavrel
