/*
 * Queues functions for the GTK main loop, or runs them directly when the caller is already on the
 * main thread. Before mark_main_thread the stored id matches no thread, so everything is queued.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace kavrel::shell {

namespace {
std::thread::id& main_id() {
    static std::thread::id id;
    return id;
}

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes away, even if it never ran.
void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { main_id() = std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == main_id()) {
        fn();
        return;
    }
    GSource* source = g_idle_source_new();
    // Idle sources default to a lower priority, where redraws and other events could hold the work
    // back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace kavrel::shell
