#pragma once
// The per-folder step that every scan shares.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/scan.h"

namespace kavrel::library {

// The last component of a path (trailing separators ignored); empty when there is none or it is
// not UTF-8.
std::string last_component_text(const std::filesystem::path& path);

// The record of a folder whose name has been checked; none when it lists no chapters. `shallow`
// lists without opening archives and marks the record pending when ZIP archives were passed over.
std::optional<ScannedSeries> series_record(const std::filesystem::path& folder, const std::string& name,
                                           std::string path_text, bool shallow);

// scan_series_impl, optionally shallow.
Result<std::optional<ScannedSeries>> scan_folder(const std::string& path, bool shallow);

}  // namespace kavrel::library
