#pragma once
// The window plug-in: the actions of the front end's own title bar and the window's state queries.
// Every command names its window by `label`; only the window "main" exists.
//   minimize, maximize, unmaximize, toggle_maximize, close, start_dragging -> null
//   set_fullscreen {value} -> null
//   is_fullscreen, is_maximized, is_visible -> bool
//   inner_size -> {width, height} (physical pixels)
// and the event "window:resized" with the new inner size after every change of it.
#include "shell/main_window.h"
#include "plugins/plugin_router.h"

namespace kavrel::shell {

inline constexpr const char* WINDOW_NOT_FOUND = "window not found";

void register_window_plugin(PluginRegistry& registry);

// Emits "window:resized" whenever the window's inner size changes.
void watch_window_size(GtkWindow* window);

}  // namespace kavrel::shell
