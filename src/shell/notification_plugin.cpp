/*
 * Answers the page's notification commands. The two permission commands reply at once with fixed
 * values. For notify, the options are read where the call arrives and a malformed one is answered
 * with the error straight away; otherwise options and reply function move to the main thread,
 * which sends the notification and then answers null.
 */
#include "shell/notification_plugin.h"

#include "shell/main_thread.h"

namespace kavrel::shell {

namespace {
void send(GApplication* app, const NotificationOptions& o) {
    GNotification* n = g_notification_new(o.title.c_str());
    if (o.body) g_notification_set_body(n, o.body->c_str());
    if (o.icon && !o.icon->empty()) {
        GIcon* icon = nullptr;
        // The first character alone decides: "/usr/share/a.png" becomes a file icon, while
        // "mail-unread", and equally "./a.png", is taken as a theme name.
        if (o.icon->front() == '/') {
            GFile* file = g_file_new_for_path(o.icon->c_str());
            icon = g_file_icon_new(file);
            g_object_unref(file);
        } else {
            icon = g_themed_icon_new(o.icon->c_str());
        }
        g_notification_set_icon(n, icon);
        g_object_unref(icon);
    }
    // Sent asynchronously over the session bus; without a notification service it only logs a
    // warning, and the call has still succeeded from the page's point of view.
    g_application_send_notification(app, nullptr, n);
    g_object_unref(n);
}
}  // namespace

Result<NotificationOptions> read_notification_options(const Args& args) {
    Json value = TRY(args.get<Json>("options"));
    if (!value.is_object())
        return fail(fmt::format("invalid args `options` for command `{}`: expected an object", args.command()));
    // The nested object becomes a payload of its own, so the same typed getters can read its
    // fields under the same command name.
    Payload payload = Payload::of_json(std::move(value));
    Args o(args.command(), payload);
    NotificationOptions options;
    options.title = TRY(o.get<std::string>("title"));
    options.body = TRY(o.opt<std::string>("body"));
    options.icon = TRY(o.opt<std::string>("icon"));
    return options;
}

void register_notification_plugin(PluginRegistry& registry, GApplication* app) {
    // The desktop asks nobody's permission to show a notification.
    registry.add("plugin:notification|is_permission_granted", RunMode::AtOnce,
                 [](const PluginCall&) -> Outcome { return Answer(Json(true)); });
    registry.add("plugin:notification|request_permission", RunMode::AtOnce,
                 [](const PluginCall&) -> Outcome { return Answer(Json("granted")); });
    registry.add("plugin:notification|notify", [app](PluginCall call, ReplyFn reply) {
        auto options = read_notification_options(call.args());
        if (!options) {
            reply(fail(options.error()));
            return;
        }
        // Both objects are moved into the task because this handler returns before the main thread
        // runs it.
        run_on_main([app, options = std::move(*options), reply = std::move(reply)] {
            send(app, options);
            reply(Answer(Json(nullptr)));
        });
    });
}

}  // namespace kavrel::shell
