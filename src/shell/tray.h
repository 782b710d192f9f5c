#pragma once
// The tray icon "main-tray" and its menu.
#include <functional>
#include <optional>
#include <string>

#include "lib/result.h"

namespace kavrel::shell {

struct TrayOptions {
    std::string id;
    std::string tooltip;
    std::optional<std::string> icon;  // themed icon name; none leaves the icon unset
    std::function<void(const std::string& item_id)> on_menu_item;
    std::function<void()> on_left_click;  // only where the icon reports pointer events
};

// Builds the menu ("tray_show" / "Show Kavrel", "tray_quit" / "Quit Kavrel") and the icon. The icon is
// an application indicator (libayatana-appindicator3, else libappindicator3, loaded at run time) when
// the desktop has an indicator host on D-Bus, else a GtkStatusIcon. It lives until the process ends.
Status build_tray(TrayOptions options);

}  // namespace kavrel::shell
