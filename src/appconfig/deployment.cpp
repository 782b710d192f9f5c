/*
 * Keeps the one mutable copy of the deployment settings, which starts as the compiled-in record
 * and is changed by NAME=VALUE flags. Readers get a copy taken under the store's mutex, so a later
 * flag does not alter what they hold. Flags that set an address may also widen the fetch scopes in
 * the permission table, which this mutex does not guard; flags therefore have to be applied before
 * calls are routed.
 */
#include "appconfig/deployment.h"

#include <fmt/format.h>

#include <charconv>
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

namespace {
// An address the HTTP plug-in's fetch commands may reach from now on.
void allow_fetch(const std::string& pattern) {
    // Each fetch command has its own entries in the permission table, so the pattern is added for
    // all five.
    for (const char* command : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                                "plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"})
        allow_in_command_scope(command, Json{{"url", pattern}});
}
}  // namespace

Status set_deployment_from_flag(std::string_view flag) {
    // Only the first '=' separates, so a value may itself contain '='; an empty name is refused,
    // an empty value is not.
    auto eq = flag.find('=');
    if (eq == std::string_view::npos || eq == 0) return fail(fmt::format("--deployment wants NAME=VALUE, not {}", flag));
    std::string_view name = flag.substr(0, eq);
    std::string value(flag.substr(eq + 1));
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (name == "serviceOrigin") {
        while (value.ends_with('/')) value.pop_back();
        s.settings.service_origin = value;
        // An empty value switches the service to unconfigured and adds no fetch pattern.
        s.settings.service_configured = !value.empty();
        if (!value.empty()) {
            allow_fetch(value + "/api/*");
        }
    } else if (name == "relayOrigin") {
        while (value.ends_with('/')) value.pop_back();
        s.settings.relay_origin = value;
    } else if (name == "togetherOrigin") {
        while (value.ends_with('/')) value.pop_back();
        s.settings.together_origin = value;
        // Room look-ups go through the HTTP plug-in to the same host, "ws" read as "http".
        if (value.starts_with("ws")) {
            allow_fetch("http" + value.substr(2) + "/rooms*");
        }
    } else if (name == "iceServers") {
        s.settings.ice_servers = value;
    } else if (name == "updaterEndpoint") {
        s.settings.updater_endpoint = value;
    } else if (name == "updaterPubkey") {
        s.settings.updater_pubkey = value;
    } else if (auto t = s.settings.trackers.find(std::string(name)); t != s.settings.trackers.end()) {
        while (value.ends_with('/')) value.pop_back();
        // Only trackers already in the compiled-in map can be replaced; another name falls through
        // to the later branches.
        t->second = value;
        // A site's new address joins the HTTP plug-in's allow list under the same paths as the
        // compiled-in one (AniList is reached by the page's own requests, so it has none).
        std::vector<std::string> patterns;
        if (name == "malApi" || name == "mangabakaApi" || name == "mangaupdatesApi") patterns = {value + "/*"};
        else if (name == "malAuth") patterns = {value + "/token"};
        else if (name == "kitsuBase") patterns = {value + "/api/*"};
        else if (name == "shikimoriBase") patterns = {value + "/api/*", value + "/oauth/token"};
        for (const auto& pattern : patterns) allow_fetch(pattern);
    } else if (name == "serviceTimeoutMs") {
        long ms = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // Checking where parsing stopped rejects "500ms", and the error code catches empty,
        // non-numeric and overflowing values. Nothing is stored on failure.
        if (ec != std::errc() || end != value.data() + value.size() || ms <= 0)
            return fail(fmt::format("serviceTimeoutMs wants a positive number of milliseconds, not {}", value));
        s.settings.service_timeout_ms = ms;
    } else if (name == "discordApplicationId") {
        s.settings.discord_application_id = value;
    } else {
        return fail(fmt::format("unknown deployment setting {}", name));
    }
    return {};
}

Json deployment_for_page() {
    // One snapshot feeds all the fields, so they agree with each other.
    DeploymentSettings d = deployment();
    // The updater's public key itself is not handed over, only whether both it and the endpoint
    // are set.
    return Json{{"serviceOrigin", d.service_origin},
                {"serviceConfigured", d.service_configured},
                {"updaterEndpoint", d.updater_endpoint},
                {"relayOrigin", d.relay_origin},
                {"trackers", d.trackers},
                {"discordApplicationId", d.discord_application_id},
                {"togetherOrigin", d.together_origin},
                {"iceServers", d.ice_servers},
                {"serviceTimeoutMs", d.service_timeout_ms},
                {"updaterConfigured", !d.updater_endpoint.empty() && !d.updater_pubkey.empty()}};
}

}  // namespace kavrel
