#pragma once
// The application's folders: the XDG cache, data and local-data homes joined with the identifier.
#include <filesystem>
#include <optional>

namespace kavrel {

inline constexpr const char* APP_IDENTIFIER = "com.kavrel.desktop";

struct AppDirs {
    std::optional<std::filesystem::path> cache;       // archive cache, page-edit backups, thumbnails
    std::optional<std::filesystem::path> local_data;  // translation models, managed server
    std::optional<std::filesystem::path> data;        // histories, translation memory, identities
    std::optional<std::filesystem::path> config;      // keys that must not sit beside the data
};

// Resolved from XDG_CACHE_HOME / XDG_DATA_HOME / XDG_CONFIG_HOME, else from HOME; a folder that cannot be resolved is absent.
AppDirs app_dirs_from_env();

}  // namespace kavrel
