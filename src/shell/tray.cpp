/*
 * Builds the tray menu at once and the icon later. build_tray stores its options in one
 * process-wide Tray and starts watching a bus name; the first callback, appeared or vanished,
 * leads to choose_icon, which makes an indicator through a library opened at run time or falls
 * back to a status icon. Both kinds use the same menu, whose items report their ids to the stored
 * on_menu_item.
 */
#include "shell/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include "lib/log.h"

namespace kavrel::shell {

namespace {

// The few entry points of libappindicator we use (identical in the Ayatana fork).
struct IndicatorApi {
    using New = void* (*)(const char*, const char*, int);
    using SetStatus = void (*)(void*, int);
    using SetMenu = void (*)(void*, GtkMenu*);
    using SetTitle = void (*)(void*, const char*);
    New create = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetTitle set_title = nullptr;
};
// The library's header is not included, so its enum values are written out here.
constexpr int CATEGORY_APPLICATION_STATUS = 0;
constexpr int STATUS_ACTIVE = 1;

std::optional<IndicatorApi> load_indicator() {
    for (const char* lib : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
        void* handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
        if (!handle) continue;
        IndicatorApi api;
        api.create = reinterpret_cast<IndicatorApi::New>(dlsym(handle, "app_indicator_new"));
        api.set_status = reinterpret_cast<IndicatorApi::SetStatus>(dlsym(handle, "app_indicator_set_status"));
        api.set_menu = reinterpret_cast<IndicatorApi::SetMenu>(dlsym(handle, "app_indicator_set_menu"));
        api.set_title = reinterpret_cast<IndicatorApi::SetTitle>(dlsym(handle, "app_indicator_set_title"));
        // The title setter may be missing, and make_indicator checks for that. On success the
        // handle stays open, because the returned pointers lead into the library.
        if (api.create && api.set_status && api.set_menu) return api;
        dlclose(handle);
    }
    return std::nullopt;
}

struct Tray {
    TrayOptions options;
    GtkWidget* menu = nullptr;
    void* indicator = nullptr;
    GtkStatusIcon* status_icon = nullptr;
    guint watch = 0;
};

// The object is never deleted, so GTK and bus callbacks can reach it at any time, even while
// static objects are being destroyed at exit.
Tray& tray() {
    static Tray* t = new Tray();  // lives as long as the process
    return *t;
}

// One handler serves all items; the id attached by add_item tells them apart.
void on_item(GtkMenuItem* item, gpointer) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kavrel-tray-id"));
    if (id && tray().options.on_menu_item) tray().options.on_menu_item(id);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
gboolean on_status_release(GtkStatusIcon*, GdkEventButton* event, gpointer) {
    if (event->button == 1 && tray().options.on_left_click) tray().options.on_left_click();
    return FALSE;
}

// The menu has to be popped up by hand here, whereas an indicator is given it once through
// set_menu.
void on_status_popup(GtkStatusIcon* icon, guint button, guint time, gpointer) {
    gtk_menu_popup(GTK_MENU(tray().menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void make_status_icon() {
    auto& t = tray();
    t.status_icon = gtk_status_icon_new();
    if (t.options.icon) gtk_status_icon_set_from_icon_name(t.status_icon, t.options.icon->c_str());
    gtk_status_icon_set_tooltip_text(t.status_icon, t.options.tooltip.c_str());
    gtk_status_icon_set_title(t.status_icon, t.options.tooltip.c_str());
    g_signal_connect(t.status_icon, "button-release-event", G_CALLBACK(on_status_release), nullptr);
    g_signal_connect(t.status_icon, "popup-menu", G_CALLBACK(on_status_popup), nullptr);
    gtk_status_icon_set_visible(t.status_icon, TRUE);
}
G_GNUC_END_IGNORE_DEPRECATIONS

bool make_indicator() {
    auto api = load_indicator();
    if (!api) return false;
    auto& t = tray();
    const char* icon = t.options.icon ? t.options.icon->c_str() : "";
    // The result is kept in the Tray only if creation worked; a null leaves the field empty, so
    // choose_icon goes on to the status icon.
    t.indicator = api->create(t.options.id.c_str(), icon, CATEGORY_APPLICATION_STATUS);
    if (!t.indicator) return false;
    if (api->set_title) api->set_title(t.indicator, t.options.tooltip.c_str());
    api->set_menu(t.indicator, GTK_MENU(t.menu));
    api->set_status(t.indicator, STATUS_ACTIVE);
    return true;
}

// The first answer of the name watch picks the kind of icon, once.
void choose_icon(bool host_present) {
    auto& t = tray();
    // The watch stays active and reports each later change of the host, so without this test a
    // restarted host would add a second icon.
    if (t.indicator || t.status_icon) return;
    if (host_present && make_indicator()) return;
    if (host_present) log_warn("shell", "no application-indicator library; using a status icon");
    make_status_icon();
}

void on_host_appeared(GDBusConnection*, const char*, const char*, gpointer) { choose_icon(true); }
void on_host_vanished(GDBusConnection*, const char*, gpointer) { choose_icon(false); }

// The item owns a copy of the id, freed together with the item, so the caller's string need not
// last.
void add_item(GtkWidget* menu, const char* id, const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_object_set_data_full(G_OBJECT(item), "kavrel-tray-id", g_strdup(id), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item), nullptr);
    gtk_widget_set_sensitive(item, TRUE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

Status build_tray(TrayOptions options) {
    auto& t = tray();
    // A non-null menu marks the tray as built; a second call fails before it touches the stored
    // options.
    if (t.menu) return fail("the tray icon exists already");
    t.options = std::move(options);
    t.menu = gtk_menu_new();
    // A new menu has only a floating reference; sinking it makes the Tray an owner, whichever icon
    // later uses the menu.
    g_object_ref_sink(t.menu);
    add_item(t.menu, "tray_show", "Show Kavrel");
    add_item(t.menu, "tray_quit", "Quit Kavrel");
    gtk_widget_show_all(t.menu);
    // Asking the bus is asynchronous, so the main loop never waits for it.
    t.watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                               on_host_appeared, on_host_vanished, nullptr, nullptr);
    return {};
}

}  // namespace kavrel::shell
