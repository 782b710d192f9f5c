#pragma once
// The application configuration compiled into the program: identity, the one window, the security
// policy and the plug-in settings. Built from web/config when the program is built.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace kavrel {

struct WindowConfig {
    std::string label;
    std::string url;  // resolved against the asset table
    std::string title;
    double width = 0, height = 0;          // inner size, logical pixels
    double min_width = 0, min_height = 0;  // minimum inner size
    std::optional<double> max_width, max_height;
    std::optional<double> x, y;  // none: centred
    bool center = true;
    bool decorations = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool focus = true, focusable = true, visible = true, shadow = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, incognito = false;
    std::optional<std::string> theme, user_agent, background_color;  // none: the shell's defaults
};

// Settings that differ per deployment; a setting left at its placeholder is not configured and
// everything that depends on it is refused.
struct DeploymentSettings {
    std::string service_origin;  // the maker's web service, "https://host" without a trailing slash
    bool service_configured = false;
    std::string sign_in_host;
    bool sign_in_configured = false;
    std::string updater_endpoint;
    std::string updater_pubkey;  // empty: no update package verifies
    std::string discord_application_id;  // empty: presence is never shown
    std::string relay_origin;  // the remote-access relay, "wss://host" without a trailing slash
    // The tracking sites' API, sign-in and token bases and their client registrations, by setting
    // name ("kitsuBase", "kitsuClientId", …); an empty registration leaves that site unconfigured.
    std::map<std::string, std::string> trackers;
    std::string together_origin;  // the room service, "wss://host" without a trailing slash
    std::string ice_servers;      // the page-sharing ICE servers, space-separated ("" : none)
    // How long the page waits on an outside service before it gives up; 0: the page's own default.
    // Only tests set it, so a silent fake fails in seconds.
    long service_timeout_ms = 0;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;        // loaded live by development builds only
    std::string frontend_dist;  // relative to the configuration folder
    std::vector<std::string> bundle_icons;
    std::vector<WindowConfig> windows;
    std::map<std::string, std::string> csp;  // directive -> sources
    std::map<std::string, Json> plugins;     // plug-in name -> its settings object
    DeploymentSettings deployment;

    const WindowConfig* window(std::string_view label) const;
};

const AppConfig& app_config();

namespace generated {
AppConfig app_config();  // defined by the build's generated configuration source
}  // namespace generated

}  // namespace kavrel
