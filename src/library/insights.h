#pragma once
// The library inspector: per series folder of a root, its size, chapter count, file types and
// what would get in the way of organizing it. Read-only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "library/chapter.h"

namespace kavrel::library {

struct InspectorSeries {
    std::string title;
    std::string path;
    std::uint64_t bytes = 0;
    std::size_t chapters = 0;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, std::uint64_t>> formats;  // (lower-case extension, files)
};
KAVREL_JSON_RECORD(InspectorSeries, title, path, bytes, chapters, warnings, formats)

// The warnings of a series listing: unnumbered chapters and repeated numbers (equal to a
// thousandth), in listing order.
std::vector<std::string> chapter_warnings(const std::vector<Chapter>& chapters);

// One row per series folder of the root, largest first (equal sizes keep the listing order).
Result<std::vector<InspectorSeries>> library_insights_impl(const std::filesystem::path& root);

// library_insights, library_bytes
void register_insights_commands(CommandTable& table);

}  // namespace kavrel::library
