/*
 * Runs a script in the main web view for each event, with the event's name and payload as JSON
 * arguments. The script is built on the calling thread, and the view is touched only in the task
 * handed to the main loop.
 */
#include "shell/view_event_sink.h"

#include <fmt/format.h>

#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/own_origins.h"

namespace kavrel::shell {

void ViewEventSink::emit(std::string_view name, const Json& payload) {
    // Invalid UTF-8 is replaced, because dump's default error handler would throw on it.
    std::string script = fmt::format("window.__kavrel && window.__kavrel.emit({}, {});",
                                     Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace),
                                     payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    run_on_main([script = std::move(script)] {
        WebKitWebView* view = main_window().view;
        if (!view) return;
        // Events are for our own pages only, never for another site shown in the view.
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri || !is_own_page(uri)) return;
        webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
}

}  // namespace kavrel::shell
