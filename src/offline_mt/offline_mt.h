#pragma once
// The built-in translator: the model catalogue, installing a language pair's models, pair status,
// the language list, removal, and translation on the worker thread "offline-mt".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::offline_mt {

// One model's translation step: (from, to) catalogue codes.
using Leg = std::pair<std::string, std::string>;

struct Status {
    std::string status;  // "installed", "download" or "unsupported"
    std::uint64_t bytes = 0;
    std::uint64_t stored = 0;
};
KAVREL_JSON_RECORD(Status, status, bytes, stored)

struct Language {
    std::string id;
    std::string status;  // "installed" or "download"
};
KAVREL_JSON_RECORD(Language, id, status)

struct Progress {
    std::string phase;  // "download", "verify" or "done"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
KAVREL_JSON_RECORD(Progress, phase, done, total)

inline constexpr const char* NOT_READY = "The built-in translator isn't ready.";
inline constexpr const char* NOT_INSTALLED = "offlineNotInstalled";
inline constexpr const char* STOPPED = "The built-in translator stopped.";
inline constexpr const char* INSTALL_EVENT = "offline-mt:install";

// Sets the translator folder to "offline-mt" under the local-data folder; a second call changes
// nothing. Creates nothing.
void init(std::filesystem::path local_data);

// Blocking: run these on a blocking-pool thread.
Result<std::vector<std::string>> translate(const std::vector<std::string>& texts, std::string_view source,
                                           std::string_view target);
void forget_engines(const std::optional<Leg>& leg);

Result<Status> status(std::string_view source, std::string_view target);
Result<Status> install_with(std::string_view source, std::string_view target,
                            const std::function<void(const Progress&)>& progress);
// install_with reporting through the event "offline-mt:install".
Result<Status> install(std::string_view source, std::string_view target);
std::vector<Language> languages(std::string_view source);
Result<void> remove();

void register_offline_mt_commands(CommandTable& table);

}  // namespace kavrel::offline_mt
