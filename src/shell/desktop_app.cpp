#include "shell/desktop_app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "appconfig/csp.h"
#include "lib/dispatcher.h"
#include "lib/event_sink.h"
#include "lib/log.h"
#include "lib/runtime.h"
#include "music/music_server.h"
#include "open_files/open_files.h"
#include "suwayomi_manage/suwayomi_manage.h"
#include "shell/app_context.h"
#include "shell/app_plugin.h"
#include "appconfig/deployment.h"
#include "shell/automation.h"
#include "shell/bridge_script.h"
#include "shell/deep_link.h"
#include "shell/deep_link_registration.h"
#include "shell/dialog_plugin.h"
#include "shell/exit_steps.h"
#include "shell/invoke_key.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/managed_state.h"
#include "shell/notification_plugin.h"
#include "shell/open_files_hook.h"
#include "shell/restart.h"
#include "shell/script_dialogs.h"
#include "shell/setup_hook.h"
#include "shell/shell_commands.h"
#include "shell/smoke_test_hook.h"
#include "shell/tray.h"
#include "shell/uri_schemes.h"
#include "shell/view_event_sink.h"
#include "shell/window_plugin.h"

namespace kavrel::shell {

namespace {

struct Shell {
    const ApplicationContext* context = nullptr;
    const WindowConfig* window = nullptr;  // the configuration's one window, "main"
    std::vector<std::string> deep_link_schemes;
    std::optional<std::string> smoke_test_script;
    bool automation = false;  // driven by WebKitWebDriver (the desktop tests)
    std::vector<std::string> argv;
    GtkApplication* app = nullptr;
    GDBusConnection* bus = nullptr;  // kept to give up the single-instance name before a restart
    AppDirs dirs;
    ManagedState managed;
    CommandTable table;
    std::unique_ptr<Dispatcher> dispatcher;
    std::string invoke_key;
    std::unique_ptr<music::MusicServer> music_server;  // the window's audio elements read music here
    MainWindowHooks window_hooks;
    bool restart_requested = false;
    bool page_ready = false;
    std::vector<std::vector<std::string>> links_before_page;  // deep links that came before the page
};

Shell& shell() {
    static Shell* s = new Shell();  // lives as long as the process
    return *s;
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "kavrel: %s\n", message.c_str());
    std::exit(1);
}

void emit_deep_links(const std::vector<std::string>& urls) {
    Json payload = Json::array();
    for (const auto& u : urls) payload.push_back(u);
    emit_event("deep-link", payload);
}

// The handler of the deep-link plug-in's "new URL" notification.
void on_new_url(const std::string& payload) {
    auto urls = read_deep_link_payload(payload);
    if (!urls) return;
    reveal_main();
    auto& s = shell();
    // An event sent before the page listens would be lost; the page gets it once it has loaded.
    if (!s.page_ready) s.links_before_page.push_back(std::move(*urls));
    else emit_deep_links(*urls);
}

// The deep-link plug-in's view of a launch's arguments.
void deliver_deep_links(const std::vector<std::string>& argv) {
    auto links = deep_links_in_args(argv, shell().deep_link_schemes);
    if (!links.empty()) on_new_url(deep_link_notification(links));
}

void on_page_ready() {
    auto& s = shell();
    s.page_ready = true;
    for (const auto& urls : s.links_before_page) emit_deep_links(urls);
    s.links_before_page.clear();
}

// A second launch: its arguments (program path first) and working directory.
void on_second_launch(const std::vector<std::string>& argv, const std::string& cwd) {
    deliver_deep_links(argv);
    reveal_main();
    if (argv.size() > 1) queue_open_files(launch_paths(std::vector<std::string>(argv.begin() + 1, argv.end()), cwd));
}

void on_tray_item(const std::string& id) {
    if (id == "tray_show") reveal_main();
    else if (id == "tray_quit") g_application_quit(G_APPLICATION(shell().app));
}

bool on_close_request(GtkWindow* window) {
    if (!shell().managed.close_to_tray.enabled.load(std::memory_order_relaxed)) return false;
    gtk_widget_hide(GTK_WIDGET(window));
    return true;
}

void request_restart() {
    auto& s = shell();
    s.restart_requested = true;
    // After the answer has gone back to the page.
    g_idle_add(
        [](gpointer) -> gboolean {
            g_application_quit(G_APPLICATION(shell().app));
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void register_deep_links() {
    auto& s = shell();
    deliver_deep_links(s.argv);
    if (!s.dirs.data) return;
    // The data home is the parent of the application's data folder.
    std::filesystem::path data_home = s.dirs.data->parent_path();
    const std::string& name = s.context->config.product_name;
    Runtime::instance().spawn_blocking([data_home, name, schemes = s.deep_link_schemes] {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) register_deep_link_schemes(exe, name, schemes, data_home);
    });
}

void on_startup(GApplication* application, gpointer) {
    auto& s = shell();
    s.bus = g_application_get_dbus_connection(application);
    if (s.bus) g_object_ref(s.bus);
    s.dirs = app_dirs_from_env();

    WebKitWebContext* web = create_web_context(s.dirs);
    if (s.automation)
        allow_automation(web, [] { return main_window().view; }, s.context->config.product_name,
                         s.context->config.version);

    // The command table: every module's rows, then the shell's own.
    register_all_commands(s.table);
    register_shell_commands(s.table, s.managed.close_to_tray, request_restart);
    s.dispatcher = std::make_unique<Dispatcher>(s.table, Runtime::instance());
    auto key = new_invoke_key();
    if (!key) fatal(fmt::format("cannot make the bridge's key: {}", key.error()));
    s.invoke_key = std::move(*key);
    register_uri_schemes(web, *s.dispatcher, s.invoke_key);
    set_event_sink(std::make_shared<ViewEventSink>());
    // The queue runs on the pool; the window is only ever touched from the main loop.
    set_reveal_main([] { run_on_main(reveal_main); });

    // The shell's plug-ins that need the desktop join the core's in the one registry.
    const AppConfig& config = s.context->config;
    PluginRegistry& plugins = plugin_registry();
    register_dialog_plugin(plugins, config.product_name);
    register_notification_plugin(plugins, application);
    register_window_plugin(plugins);
    register_app_plugin(plugins, config);

    // Every script the shell puts into our pages is allowed by its hash before the first page loads.
    // The web view's media backend plays only HTTP addresses, not our music scheme: the page
    // gets the scheme's loopback form for its audio and cover elements.
    if (auto music = music::MusicServer::start()) s.music_server = std::move(*music);
    else log_warn("music", fmt::format("could not start the music server: {}", music.error()));
    std::vector<std::string> page_scripts{
        bridge_user_script(s.invoke_key, s.music_server ? s.music_server->base() : std::string())};
    if (s.smoke_test_script) page_scripts.push_back(*s.smoke_test_script);
    for (const auto& script : page_scripts) add_csp_script_hash(csp_script_hash(script));

    s.window_hooks.on_close_request = on_close_request;
    s.window_hooks.on_page_ready = on_page_ready;
    MainWindow& main = create_main_window(GTK_APPLICATION(application), web, *s.window, page_scripts, s.window_hooks,
                                          s.automation);
    use_desktop_script_dialogs(main.view, config.product_name);
    watch_window_size(main.window);

    SetupSteps steps;
    steps.module_setup = run_module_setup;
    steps.enable_webrtc = enable_webrtc;
    steps.build_tray = [&s] {
        TrayOptions tray;
        tray.id = "main-tray";
        tray.tooltip = s.context->config.product_name;
        // The configuration's bundle icons are not part of this build; the tray icon stays unset.
        tray.icon = std::nullopt;
        tray.on_menu_item = on_tray_item;
        tray.on_left_click = reveal_main;
        return build_tray(std::move(tray));
    };
    steps.queue_files = [](std::vector<std::string> args) {
        queue_open_files(std::vector<std::filesystem::path>(args.begin(), args.end()));
    };
    steps.autostart_managed_server = [dirs = s.dirs] {
        Runtime::instance().spawn([dirs] { suwayomi_manage::autostart_if_installed(dirs); });
    };
    steps.register_deep_links = register_deep_links;
    if (auto ok = run_setup_hook(steps, s.dirs, s.argv); !ok) fatal(fmt::format("setup failed: {}", ok.error()));
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer) {
    // This process's own command line was handled by the setup hook.
    if (!g_application_command_line_get_is_remote(line)) return 0;
    int argc = 0;
    gchar** raw = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> argv(raw, raw + argc);
    g_strfreev(raw);
    const char* cwd = g_application_command_line_get_cwd(line);
    on_second_launch(argv, cwd ? cwd : "/");
    return 0;
}

// The run-event callback's final exit event.
void on_shutdown(GApplication*, gpointer) {
    run_exit_steps();
    set_event_sink(nullptr);
}

// The next process asks the bus for the same name; it must be free by then.
void release_single_instance_name() {
    auto& s = shell();
    if (!s.bus) return;
    GVariant* reply = g_dbus_connection_call_sync(s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", s.context->config.identifier.c_str()),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace

int run_desktop(int argc, char** argv) {
    // Before any thread or the web engine reads the environment.
    auto automation = automation_from_environment();
    if (!automation) fatal(automation.error());
    reap_inherited_children();
    mark_main_thread();
    auto& s = shell();
    s.automation = *automation;
    // Only a window driven by the desktop tests takes deployment settings from the environment
    // ("NAME=VALUE;…", as the test host's --deployment), so it can reach fake services on loopback.
    if (s.automation)
        if (const char* given = std::getenv("KAVREL_TEST_DEPLOYMENT"))
            for (auto piece : std::string_view(given) | std::views::split(';'))
                if (std::string_view flag(piece.begin(), piece.end()); !flag.empty())
                    if (auto set = set_deployment_from_flag(flag); !set) fatal(set.error());
    s.argv.assign(argv, argv + argc);
    s.context = &build_on_configuration_thread(application_context);
    if (s.context->config.windows.empty()) fatal("the configuration has no window");
    s.window = &s.context->config.windows.front();
    s.deep_link_schemes = deep_link_schemes(s.context->config);
    auto smoke = smoke_test_script();
    if (!smoke) fatal(smoke.error());
    s.smoke_test_script = std::move(*smoke);

    GtkApplication* app =
        gtk_application_new(s.context->config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    s.app = app;
    g_signal_connect(app, "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
    g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), nullptr);
    int status = g_application_run(G_APPLICATION(app), argc, argv);

    if (s.restart_requested) {
        release_single_instance_name();
        g_object_unref(app);
        exec_self(s.argv);
        return 1;
    }
    return status;
}

}  // namespace kavrel::shell
