#pragma once
// Depth-first collectors of the files the image optimizer works on. Folders the program made
// ("volumes cbz", "chapters", "optimized ...") are not entered. Symbolic links are followed, but
// each real folder is walked once, so a link cycle ends.
#include <filesystem>
#include <vector>

#include "lib/result.h"

namespace kavrel::library {

// Appends every entry named *.cbz or *.zip (whatever kind of entry it is).
Status collect_cbz_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);
// Appends every regular file (links followed) with an image name.
Status collect_images_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

}  // namespace kavrel::library
