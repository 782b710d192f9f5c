#pragma once
// The deployment settings in force: the compiled-in ones, of which the test host may replace a few
// before it serves anything ("--deployment NAME=VALUE"). Everything that reaches the maker's
// service or the update feed reads them here, never the compiled-in record directly.
#include <string_view>

#include "appconfig/app_config.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel {

DeploymentSettings deployment();

// NAME is serviceOrigin, relayOrigin, togetherOrigin, iceServers, updaterEndpoint, updaterPubkey,
// discordApplicationId, serviceTimeoutMs or a tracker setting (kitsuBase, …). A new service origin also joins the
// HTTP plug-in's allow list under "/api/*", as the compiled-in one does; a new room service joins it
// with its HTTP form under "/rooms*". Call before any plug-in
// call is routed.
Status set_deployment_from_flag(std::string_view flag);

// What the page is handed with its bridge: {serviceOrigin, serviceConfigured, updaterEndpoint,
// updaterConfigured, relayOrigin, togetherOrigin, iceServers, trackers, discordApplicationId,
// serviceTimeoutMs (0: the page's default)}.
Json deployment_for_page();

}  // namespace kavrel
