/*
 * Answers the front end's window commands and reports size changes of the window. A command's body
 * is wrapped by add(), which moves the call to the main loop, checks the window label and sends
 * the body's outcome as the reply. Size changes take a separate path: a GTK signal handler
 * compares each configure event with the last size it saw and emits an event when they differ.
 * Both paths turn GTK's logical sizes into physical pixels with the same helper.
 */
#include "shell/window_plugin.h"

#include <functional>
#include <string>
#include <utility>

#include "lib/event_sink.h"
#include "shell/main_thread.h"

namespace kavrel::shell {

namespace {

using WindowBody = std::function<Outcome(GtkWindow* window, const Args& args)>;

Outcome done() { return Answer(Json(nullptr)); }

// A window that is not realized has no GdkWindow yet, so the state counts as unset instead of
// being read through null.
bool has_state(GtkWindow* window, GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

// GTK gives sizes in logical units, so 800 x 600 at scale factor 2 is answered as 1600 x 1200.
Json physical_size(GtkWindow* window, int width, int height) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return Json{{"width", width * scale}, {"height", height * scale}};
}

// A move of the window under the pointer's current position, as a window manager's title bar does.
Outcome start_dragging(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer to drag the window with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary mouse button, and the position is in root window coordinates, as the
    // call expects. The window manager carries on the move from here, so the reply does not wait
    // for its end.
    gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
    return done();
}

void add(PluginRegistry& registry, std::string command, WindowBody body) {
    // The body is copied into each main loop task, not moved, because the registered command can
    // be called again. The call and the reply belong to one request and are moved.
    registry.add("plugin:window|" + command, [body = std::move(body)](PluginCall call, ReplyFn reply) {
        run_on_main([body, call = std::move(call), reply = std::move(reply)] {
            auto args = call.args();
            // Without a label the command acts on the caller's own window; a label that can't be
            // read is answered with its error.
            auto label = args.get_or<std::string>("label", call.caller.window_label);
            if (!label) {
                reply(fail(label.error()));
                return;
            }
            const MainWindow& main = main_window();
            if (!main.window || *label != main.label) {
                reply(fail(WINDOW_NOT_FOUND));
                return;
            }
            reply(body(main.window, args));
        });
    });
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* last = static_cast<std::pair<int, int>*>(data);
    int width = event->width, height = event->height;
    // Moves report here too; only a new size is a resize.
    if (std::pair(width, height) != *last) {
        *last = {width, height};
        emit_event("window:resized", physical_size(GTK_WINDOW(widget), width, height));
    }
    return FALSE;
}

void free_size(gpointer data, GClosure*) { delete static_cast<std::pair<int, int>*>(data); }

}  // namespace

void register_window_plugin(PluginRegistry& registry) {
    // These state changes are requests to the window manager, so the null answer can arrive before
    // the window has changed.
    add(registry, "minimize", [](GtkWindow* w, const Args&) { gtk_window_iconify(w); return done(); });
    add(registry, "maximize", [](GtkWindow* w, const Args&) { gtk_window_maximize(w); return done(); });
    add(registry, "unmaximize", [](GtkWindow* w, const Args&) { gtk_window_unmaximize(w); return done(); });
    add(registry, "toggle_maximize", [](GtkWindow* w, const Args&) {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
        return done();
    });
    // Like the close button: the close request goes through the window-event handler (close to tray).
    add(registry, "close", [](GtkWindow* w, const Args&) { gtk_window_close(w); return done(); });
    add(registry, "start_dragging", [](GtkWindow* w, const Args&) { return start_dragging(w); });
    add(registry, "set_fullscreen", [](GtkWindow* w, const Args& args) -> Outcome {
        bool value = TRY(args.get<bool>("value"));
        if (value) gtk_window_fullscreen(w);
        else gtk_window_unfullscreen(w);
        return done();
    });
    add(registry, "is_fullscreen", [](GtkWindow* w, const Args&) -> Outcome {
        return Answer(Json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)));
    });
    add(registry, "is_maximized", [](GtkWindow* w, const Args&) -> Outcome {
        return Answer(Json(bool(gtk_window_is_maximized(w))));
    });
    add(registry, "is_visible", [](GtkWindow* w, const Args&) -> Outcome {
        return Answer(Json(bool(gtk_widget_get_visible(GTK_WIDGET(w)))));
    });
    add(registry, "inner_size", [](GtkWindow* w, const Args&) -> Outcome {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return Answer(physical_size(w, width, height));
    });
}

void watch_window_size(GtkWindow* window) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    // Starting from the current size keeps a first configure event of the same size from being
    // reported as a resize. The signal connection owns the pair and frees it through free_size
    // when it is disconnected.
    g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure), new std::pair<int, int>(width, height),
                          free_size, GConnectFlags(0));
}

}  // namespace kavrel::shell
