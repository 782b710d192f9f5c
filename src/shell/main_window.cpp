/*
 * Builds the main window with its web view and keeps both in one process-wide state that the other
 * functions and the signal handlers share. create_web_context comes first, since the view is made
 * from its result; create_main_window then fills the state, connects the handlers and starts
 * loading. Closing asks a hook, and destruction clears the stored pointers, so later callers must
 * expect null. The state has no lock and belongs to the main thread.
 */
#include "shell/main_window.h"

#include <vector>

#include "shell/own_origins.h"

namespace kavrel::shell {

namespace {
struct WindowState {
    MainWindow main;
    std::string config_title;
    // Borrowed from the caller of create_main_window; null until then.
    const MainWindowHooks* hooks = nullptr;
    // Set at the first finished load of an own page and not reset, so reloads do not call the hook
    // again.
    bool page_ready = false;
};

WindowState& state() {
    static WindowState* s = new WindowState();  // lives as long as the process
    return *s;
}

// TRUE stops GTK from destroying the window; FALSE lets the close go on to on_destroy.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    auto& s = state();
    return s.hooks && s.hooks->on_close_request(GTK_WINDOW(widget)) ? TRUE : FALSE;
}

// The label stays, but both pointers must go, because GTK frees the widgets and functions such as
// reveal_main test for null.
void on_destroy(GtkWidget*, gpointer) {
    state().main.window = nullptr;
    state().main.view = nullptr;
}

// The page's title becomes the window's (taskbars and window lists show it).
void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    auto& s = state();
    if (!s.main.window) return;
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(s.main.window, title && *title ? title : s.config_title.c_str());
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    auto& s = state();
    // Earlier load events are skipped, and a finished foreign page leaves the flag unset, so a
    // later own page still counts.
    if (event != WEBKIT_LOAD_FINISHED || s.page_ready) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_own_page(uri)) return;
    s.page_ready = true;
    if (s.hooks && s.hooks->on_page_ready) s.hooks->on_page_ready();
}
}  // namespace

WebKitWebContext* create_web_context(const AppDirs& dirs) {
    WebKitWebsiteDataManager* data = nullptr;
    if (dirs.data) {
        std::string base = (*dirs.data / "webview").string();
        // Without a cache folder the cache goes below the data folder: `/d` gives
        // `/d/cache/webview`, beside the storage in `/d/webview`.
        std::string cache = ((dirs.cache ? *dirs.cache : *dirs.data / "cache") / "webview").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the manager, so ours is released.
    g_object_unref(data);
    return context;
}

MainWindow& create_main_window(GtkApplication* app, WebKitWebContext* context, const WindowConfig& config,
                               const std::vector<std::string>& user_scripts, const MainWindowHooks& hooks,
                               bool automated) {
    auto& s = state();
    s.hooks = &hooks;
    s.config_title = config.title;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::vector<std::string> patterns;
    for (auto origin : OWN_ORIGINS) patterns.push_back(std::string(origin) + "/*");
    // These pointers borrow from `patterns`, which must not change while they are in use. The
    // indexes need at least three own origins, and an origin added to that list needs an entry
    // here to get the scripts.
    const char* allow[] = {patterns[0].c_str(), patterns[1].c_str(), patterns[2].c_str(), nullptr};
    for (const auto& source : user_scripts) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    // The context and the automation flag can only be given at construction, so they are passed
    // here and not set later.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", gboolean(automated), nullptr));
    g_object_unref(content);

    GtkWidget* window = gtk_application_window_new(app);
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, config.title.c_str());
    gtk_window_set_default_size(win, int(config.width), int(config.height));
    GdkGeometry geometry{};
    geometry.min_width = int(config.min_width);
    geometry.min_height = int(config.min_height);
    int hints = GDK_HINT_MIN_SIZE;
    // A maximum applies only when both sides are given; a lone width or height is ignored, as the
    // hint covers both.
    if (config.max_width && config.max_height) {
        geometry.max_width = int(*config.max_width);
        geometry.max_height = int(*config.max_height);
        hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GdkWindowHints(hints));
    // An explicit position wins over centring, but only with both coordinates.
    if (config.x && config.y) gtk_window_move(win, int(*config.x), int(*config.y));
    else if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(win, config.decorations);
    gtk_window_set_resizable(win, config.resizable);
    gtk_window_set_deletable(win, config.closable);
    gtk_window_set_keep_above(win, config.always_on_top);
    gtk_window_set_keep_below(win, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
    gtk_window_set_accept_focus(win, config.focusable);
    gtk_window_set_focus_on_map(win, config.focus);
    if (config.visible_on_all_workspaces) gtk_window_stick(win);
    if (config.maximized) gtk_window_maximize(win);
    if (config.fullscreen) gtk_window_fullscreen(win);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

    // Stored before loading starts, so that handlers and window_label_of already know this view.
    // The label is matched against this pointer.
    s.main = MainWindow{config.label, win, view};
    // Showing a window does not show its children, so the view is shown itself, even when the
    // window starts hidden.
    gtk_widget_show(GTK_WIDGET(view));
    if (config.visible) gtk_widget_show(window);
    std::string start = std::string(APP_SCHEME) + "://localhost/" + config.url;
    webkit_web_view_load_uri(view, start.c_str());
    return s.main;
}

MainWindow& main_window() { return state().main; }

std::string window_label_of(WebKitWebView* view) {
    const MainWindow& main = state().main;
    // The null test matters after destruction: a null `view` would otherwise equal the cleared
    // pointer and receive the main label.
    return view && view == main.view ? main.label : std::string();
}

void reveal_main() {
    GtkWindow* window = state().main.window;
    if (!window) return;
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    gtk_window_present(window);
}

void enable_webrtc() {
    WebKitWebView* view = state().main.view;
    if (!view) return;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Setting a property the engine lacks would only log a warning, so the class is asked first.
    if (!settings || !g_object_class_find_property(G_OBJECT_GET_CLASS(settings), "enable-webrtc")) return;
    g_object_set(settings, "enable-webrtc", TRUE, nullptr);
}

}  // namespace kavrel::shell
