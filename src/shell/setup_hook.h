#pragma once
// The setup hook: what runs once the event loop is ready, in its fixed order.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/app_dirs.h"
#include "lib/result.h"

namespace kavrel::shell {

struct SetupSteps {
    // The module start-ups by folder (each folder that does not resolve skips its modules).
    std::function<void(const AppDirs&)> module_setup;
    std::function<void()> enable_webrtc;
    // Builds the tray menu and icon; an error ends start-up.
    std::function<Status()> build_tray;
    // This process's own arguments after the program path, unchanged.
    std::function<void(std::vector<std::string>)> queue_files;
    // Not awaited; its outcome is not observed.
    std::function<void()> autostart_managed_server;
    // Installs the deep-link handler and registers the schemes with the desktop; failures are ignored.
    std::function<void()> register_deep_links;
};

// Runs the steps in order; a tray error is returned before anything after it has run.
Status run_setup_hook(const SetupSteps& steps, const AppDirs& dirs, std::span<const std::string> own_args);

}  // namespace kavrel::shell
