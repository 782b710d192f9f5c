#pragma once
// A loose chapter lies directly in the series folder rather than inside a volume: a chapter
// folder, a loose image, or an archive without a volume marker.
#include <filesystem>
#include <string>
#include <vector>

namespace kavrel::library {

// Stops at the first loose chapter; an unreadable folder has none.
bool has_loose_chapters(const std::filesystem::path& folder);

// Paths of the series folders of the roots that hold loose chapters, in listing order (neither
// sorted nor made unique).
std::vector<std::string> loose_chapter_series(const std::vector<std::string>& roots);

}  // namespace kavrel::library
