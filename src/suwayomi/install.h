#pragma once
// Adding a source: the GraphQL extension install, with one retry after removing a stale
// extension file of the managed server.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_dirs.h"
#include "suwayomi/rest.h"

namespace kavrel::suwayomi {

inline constexpr std::string_view DEFAULT_PKG_NAME = "eu.kanade.tachiyomi.extension.en.weebcentral";

struct InstallResult {
    bool installed = false;
    std::string pkg_name;
    std::string name;
};
KAVREL_JSON_RECORD(InstallResult, installed, pkg_name, name)

struct InstallOnce {
    bool installed = false;
    std::string name;
};

// The mutation for one package; the name is escaped so it can never end its string early.
std::string install_document(std::string_view pkg_name);
Result<InstallOnce> install_once(const Conn& conn, const http::Client& client, std::string_view pkg_name);
// The ".jar" file name a server message names, without any folder part.
std::optional<std::string> jar_name_from_error(std::string_view text);
Result<std::filesystem::path> managed_extensions_dir(const AppDirs& dirs);
// A blank or absent package name installs the default one.
Result<InstallResult> install_source(const Conn& conn, const std::optional<std::string>& pkg_name,
                                     const AppDirs& dirs);

}  // namespace kavrel::suwayomi
