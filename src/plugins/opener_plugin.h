#pragma once
// The opener plug-in: addresses in the desktop's default handler, within the opener's scope
// (mail, telephone and web addresses), and files shown in the file manager.
//   open_url {url} ; reveal_item_in_dir {path} or {paths: [..]}
#include <functional>
#include <string>
#include <string_view>

#include "plugins/plugin_router.h"

namespace kavrel {

using UriLauncher = std::function<Status(const std::string& uri)>;

// Checks `url` against the scope, then hands it to `launch`.
Status open_url_in_scope(const CommandScope& scope, std::string_view url, const UriLauncher& launch);

// The default handler of GIO for the address's scheme.
Status launch_default_handler(const std::string& uri);

// Replaces the launcher `open_url` hands addresses to (the test host records them instead).
void set_url_launcher(UriLauncher launch);

void register_opener_plugin(PluginRegistry& registry);

}  // namespace kavrel
