/*
 * Works out each folder from its XDG variable, or from HOME when that gives nothing usable.
 */
#include "app/app_dirs.h"

#include <cstdlib>

namespace kavrel {

namespace {
// Only an absolute value counts: XDG_CACHE_HOME="cache" with HOME="/home/a" gives
// /home/a/.cache/com.kavrel.desktop. An empty value is skipped too.
std::optional<std::filesystem::path> xdg_home(const char* var, const char* fallback_under_home) {
    if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v) / APP_IDENTIFIER;
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / fallback_under_home / APP_IDENTIFIER;
    return std::nullopt;
}
}  // namespace

AppDirs app_dirs_from_env() {
    AppDirs dirs;
    dirs.cache = xdg_home("XDG_CACHE_HOME", ".cache");
    dirs.data = xdg_home("XDG_DATA_HOME", ".local/share");
    dirs.config = xdg_home("XDG_CONFIG_HOME", ".config");
    // On Linux the local-data home is the data home.
    dirs.local_data = dirs.data;
    return dirs;
}

}  // namespace kavrel
