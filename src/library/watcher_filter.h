#pragma once
// Which settled changes are worth telling the front end about.
#include <filesystem>
#include <string_view>
#include <vector>

#include "library/watcher_event.h"

namespace kavrel::library {

// A folder (or file) name the image optimizer writes into: "optimized ..." of at least ten
// bytes, after trimming and ASCII lower-casing. Names that are not UTF-8 are never such names.
bool is_optimizer_output_name(std::string_view name);

// True when some path of the batch lies outside every optimizer output folder below its root.
// Only the components below the first root that contains the path are looked at.
bool batch_changes_library(const std::vector<std::filesystem::path>& roots, const std::vector<FsEvent>& batch);

}  // namespace kavrel::library
