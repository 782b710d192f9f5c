#pragma once
// Everything the shell reads once at start, before it builds the application: the configuration,
// the command permission table and the asset table.
#include "appconfig/app_config.h"
#include "appconfig/asset_table.h"
#include "appconfig/permissions.h"

namespace kavrel {

struct ApplicationContext {
    const AppConfig& config;
    const PermissionTable& permissions;
    const AssetTable& assets;
};

// Built on first use (the shell calls it on its configuration thread); never fails, since the
// build already validated every value.
const ApplicationContext& application_context();

}  // namespace kavrel
