#pragma once
// The compiled-in configuration the desktop shell is built from.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::shell {

struct WindowConfig {
    std::string label;
    std::string url;  // resolved against the front end's own files
    std::string title;
    double width = 0, height = 0;          // inner size, logical pixels
    double min_width = 0, min_height = 0;  // minimum inner size
    bool centered = false;
    bool decorations = true;
    bool resizable = true;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    std::vector<std::string> deep_link_schemes;
    std::optional<std::string> default_icon;  // a themed icon name; none until the bundle icons land
};

// The configuration record; built once, on the configuration thread.
AppContext application_context();

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. A thread that cannot be
// created stops the process with "unable to create thread with 8MiB stack"; a failure inside `build`
// ends the process with status 101 after a one-line message.
AppContext build_on_configuration_thread(const std::function<AppContext()>& build);

}  // namespace kavrel::shell
