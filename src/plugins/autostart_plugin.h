#pragma once
// The autostart plug-in: an XDG autostart entry starts the program when the user logs in.
//   is_enabled -> bool ; enable ; disable
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "plugins/plugin_router.h"

namespace kavrel {

// $XDG_CONFIG_HOME/autostart/kavrel.desktop ($HOME/.config when XDG_CONFIG_HOME is unset or relative).
Result<std::filesystem::path> autostart_entry_path();

Result<bool> autostart_is_enabled();
// Writes the entry that starts `program`.
Status autostart_enable(const std::filesystem::path& program);
Status autostart_disable();

// The desktop-entry text of the entry.
Result<std::string> autostart_entry(const std::filesystem::path& program);

void register_autostart_plugin(PluginRegistry& registry);

}  // namespace kavrel
