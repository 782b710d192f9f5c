#pragma once
// The updater plug-in: reads the signed update feed at the deployment's endpoint and installs a
// newer version over the running program.
//   check {} -> null (this version is current) or
//               {rid, currentVersion, version, date, body, rawJson}
//   download_and_install {rid} -> null; "updater:download" events {rid, event, data} along the way:
//               "Started" {contentLength (null when unknown)}, "Progress" {chunkLength}, "Finished"
//   plugin:resources|close {rid}
// The package is held in memory and its minisign signature checked against the deployment's key
// before anything is written, its signed trusted comment naming the offered version; then it goes beside the target under a temporary name, is synced
// and renamed over it, so an interrupted or refused update leaves the program whole.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "plugins/plugin_router.h"

namespace kavrel {

// The feed's package for one platform ("linux-x86_64").
struct FeedUpdate {
    std::string version;
    std::string date;
    std::string notes;
    std::string url;
    std::string signature;  // the text of the package's ".minisig" file
    Json raw;
};

// The feed's offer when it is newer than `current`; none when it is not.
Result<std::optional<FeedUpdate>> read_update_feed(std::string_view body, std::string_view current,
                                                   std::string_view platform);

// The version a package's signature vouches for: the "version:" field of its trusted comment
// (tab-separated fields, as minisign writes them), or the whole comment when it is a version.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The signed version must be the one the feed offers and newer than `current`; the feed itself is
// not signed, so otherwise an older genuine package could be installed under a newer number.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered, std::string_view current);

// Semantic versions: below zero when a < b, zero when equal, above zero when a > b; none when either
// is not "MAJOR.MINOR.PATCH" with an optional "-pre-release" and "+build".
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Where an update is installed: the running executable unless the test host names a file.
void set_update_target(std::filesystem::path target);

// Writes `package` over `target` (temporary name beside it, synced, renamed, executable).
Status install_package(const std::filesystem::path& target, std::string_view package);

void register_updater_plugin(PluginRegistry& registry);

}  // namespace kavrel
