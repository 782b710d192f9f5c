#pragma once
// The window "main" and its web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_dirs.h"
#include "appconfig/app_config.h"

namespace kavrel::shell {

struct MainWindow {
    std::string label;               // the configuration's label ("main")
    GtkWindow* window = nullptr;     // null once the window has been destroyed
    WebKitWebView* view = nullptr;
};

// A web context whose storage (local storage, IndexedDB, cookies) persists under the data folder,
// or an ephemeral one when that folder does not resolve.
WebKitWebContext* create_web_context(const AppDirs& dirs);

struct MainWindowHooks {
    // The window-event handler for a close request: true keeps the window (it was hidden instead).
    std::function<bool(GtkWindow*)> on_close_request;
    // The first time one of our own pages has finished loading.
    std::function<void()> on_page_ready;
};

// Builds the window from its configuration, with `user_scripts` (in order, at document start) in the
// top frame of our own pages, and starts loading the front end. `hooks` must outlive the window.
// `automated`: the view is driven by WebDriver (the context allows automation).
MainWindow& create_main_window(GtkApplication* app, WebKitWebContext* context, const WindowConfig& config,
                               const std::vector<std::string>& user_scripts, const MainWindowHooks& hooks,
                               bool automated = false);

// The window "main", if it exists.
MainWindow& main_window();

// The label of the window showing `view`; "" for a web view of no window of ours.
std::string window_label_of(WebKitWebView* view);

// Show, un-minimise, focus; each step is tried whatever happened to the one before.
void reveal_main();

// Turns on "enable-webrtc" for the main web view when the engine has such a setting.
void enable_webrtc();

}  // namespace kavrel::shell
