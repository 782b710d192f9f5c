/*
 * Hands addresses to the desktop's default handler and shows files in the file manager. An address
 * must pass a character check and the command's scope before the launcher sees it. The launcher is
 * a replaceable function kept behind a mutex. Revealing a path does not go through that scope or
 * launcher: it asks the file manager over D-Bus, and opens the containing folder if that fails.
 */
#include "plugins/opener_plugin.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "plugins/url_scope.h"

namespace kavrel {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// The scheme compares without regard to case; the rest of the address stays as given.
std::string lower_scheme(std::string_view url) {
    std::string out(url);
    auto colon = out.find(':');
    // Without a colon there is no scheme, so the text is returned unchanged.
    if (colon == std::string::npos) return out;
    for (std::size_t i = 0; i < colon; ++i) out[i] = char(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

Status reveal_one(const std::filesystem::path& path) {
    std::error_code ec;
    // A file URI can be built only from an absolute path, so relative ones are refused along with
    // missing ones.
    if (!path.is_absolute() || !std::filesystem::exists(path, ec))
        return fail(fmt::format("Path does not exist: {}", path.string()));
    std::unique_ptr<char, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return fail(fmt::format("Path does not exist: {}", path.string()));
    // The file manager's own interface selects the item; without one, open its folder.
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (bus) {
        const char* uris[] = {uri.get(), nullptr};
        // The call takes over the floating argument variant, so it is not freed here. "^as" reads
        // the null-terminated array, and the last string is an empty startup id. The wait ends
        // after 5000 ms.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    // Either the bus connection or the call may have set the error; it is dropped because opening
    // the folder is still to be tried.
    if (raw) g_error_free(raw);
    std::unique_ptr<char, GFree> parent(g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr));
    if (!parent) return fail(fmt::format("Path does not exist: {}", path.string()));
    return launch_default_handler(parent.get());
}

struct LauncherStore {
    std::mutex mutex;
    // Starts as the real launcher, so opening works without a call to `set_url_launcher`.
    UriLauncher launch = launch_default_handler;
};

LauncherStore& launcher_store() {
    static LauncherStore s;
    return s;
}

Outcome open_url(const PluginCall& call) {
    auto args = call.args();
    std::string url = TRY(args.get<std::string>("url"));
    UriLauncher launch;
    {
        auto& s = launcher_store();
        std::lock_guard lock(s.mutex);
        // Copied under the lock and called after it is released, so a slow launcher does not block
        // `set_url_launcher`.
        launch = s.launch;
    }
    return answer(open_url_in_scope(call.scope, url, launch));
}

Outcome reveal_item_in_dir(const PluginCall& call) {
    auto args = call.args();
    auto paths = TRY(args.get_or<std::vector<std::string>>("paths", {}));
    // The single `path` argument is required only when `paths` is absent or empty.
    if (paths.empty()) paths.push_back(TRY(args.get<std::string>("path")));
    // The first failure ends the command; items before it have already been shown.
    for (const auto& p : paths) TRY(reveal_one(p));
    return Answer(Json(nullptr));
}

}  // namespace

Status open_url_in_scope(const CommandScope& scope, std::string_view url, const UriLauncher& launch) {
    for (unsigned char c : url) {
        // Spaces, control characters and DEL are refused before the scope is asked; bytes from
        // 0x80 up pass this test.
        if (c <= 0x20 || c == 0x7f) return fail(url_not_allowed_message(url));
    }
    std::string checked = lower_scheme(url);
    if (!url_in_scope(scope, checked)) return fail(url_not_allowed_message(url));
    // The launcher gets the very string the scope accepted, not the caller's original.
    return launch(checked);
}

Status launch_default_handler(const std::string& uri) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
    std::unique_ptr<GError, GErrorFree> error(raw);
    // The error is tested for null before its message is read.
    return fail(fmt::format("Failed to open {}: {}", uri, error ? error->message : "no handler"));
}

void set_url_launcher(UriLauncher launch) {
    auto& s = launcher_store();
    std::lock_guard lock(s.mutex);
    s.launch = std::move(launch);
}

void register_opener_plugin(PluginRegistry& registry) {
    // Both commands can wait on the desktop, so they run in the pool.
    registry.add("plugin:opener|open_url", RunMode::Pool, open_url);
    registry.add("plugin:opener|reveal_item_in_dir", RunMode::Pool, reveal_item_in_dir);
}

}  // namespace kavrel
