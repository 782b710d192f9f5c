#pragma once
// The notification plug-in: system notifications sent through the application (GNotification), so
// the desktop's notification service shows them under the program's name.
//   is_permission_granted -> true ; request_permission -> "granted"
//   notify {options: {title, body, icon}} -> null
#include <gio/gio.h>

#include <optional>
#include <string>

#include "lib/args.h"
#include "lib/result.h"
#include "plugins/plugin_router.h"

namespace kavrel::shell {

struct NotificationOptions {
    std::string title;
    std::optional<std::string> body;
    std::optional<std::string> icon;  // a themed icon name or an absolute file path
};

Result<NotificationOptions> read_notification_options(const Args& args);

// `app` must outlive the registry's use.
void register_notification_plugin(PluginRegistry& registry, GApplication* app);

}  // namespace kavrel::shell
