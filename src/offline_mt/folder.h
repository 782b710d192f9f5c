#pragma once
// The translator folder and its leg folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "offline_mt/offline_mt.h"

namespace kavrel::offline_mt {

// The translator folder; none until init.
std::optional<std::filesystem::path> translator_dir();

// Catalogue codes name folders, so only letters and digits in dash-separated runs pass.
bool valid_code(std::string_view code);

// dir / "{from}-{to}", or dir / ".{from}-{to}.new" for the folder being installed; none when a
// code is not valid, so nothing built from outside text can leave `dir`.
std::optional<std::filesystem::path> leg_path(const std::filesystem::path& dir, const Leg& leg,
                                              bool temporary = false);

// "VERSION" is a regular file in the leg folder. A leg with a bad code is never installed.
bool leg_installed(const std::filesystem::path& dir, const Leg& leg);

// The text of errno, for failures that pass the operating system's words on.
std::string os_error();

// Bytes under a folder, symbolic links counted as themselves; never fails.
std::uint64_t dir_size(const std::filesystem::path& dir);

}  // namespace kavrel::offline_mt
