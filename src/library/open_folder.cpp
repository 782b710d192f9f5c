#include "library/open_folder.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "library/flows_fs.h"
#include "library/flows_path.h"
#include "library/io_error.h"
#include "library/names.h"

namespace kavrel::library {

namespace {

constexpr const char* NOT_A_FOLDER = "Not a folder.";

// Folders that other systems run or install rather than browse.
constexpr std::array<std::string_view, 24> BUNDLE_EXTENSIONS = {
    "action", "app",   "appex",  "bundle", "command",         "component", "dext",     "framework",
    "kext",   "mdimporter", "mpkg", "pkg", "plugin",          "prefpane",  "qlgenerator", "saver",
    "service", "systemextension", "terminal", "tool", "vst", "vst3",     "workflow", "xpc",
};

bool has_bundle_extension(const std::string& path) {
    auto name = path_file_name(path);
    if (!name) return false;
    std::string ext = ext_lower(*name);
    return std::find(BUNDLE_EXTENSIONS.begin(), BUNDLE_EXTENSIONS.end(), ext) != BUNDLE_EXTENSIONS.end();
}

// The desktop's default handler for folders, through GIO. GIO starts it detached (the child is
// not ours to wait for), so the call returns as soon as the handler is on its way.
Status launch_default_handler(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(io_error_text(errno));
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri && g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        g_free(uri);
        return {};
    }
    g_free(uri);
    std::string message = error && error->message ? error->message : "could not start the file manager";
    g_clear_error(&error);
    return fail(std::move(message));
}

}  // namespace

Status open_folder(const std::string& path) {
    if (has_bundle_extension(path)) return fail(NOT_A_FOLDER);
    if (path.empty() || path[0] != '/') return fail(NOT_A_FOLDER);
    if (!is_folder(path)) return fail(NOT_A_FOLDER);
    return launch_default_handler(path);
}

}  // namespace kavrel::library
