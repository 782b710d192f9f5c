#pragma once
// The organized-output rules over a folder already read (see output_dirs.h for their meaning).
#include "library/dir_snapshot.h"
#include "library/output_dirs.h"

namespace kavrel::library {

FormatTags root_volume_formats_in(const DirSnapshot& series);
std::optional<std::filesystem::path> organized_output_dir_in(const DirSnapshot& series);
// Worked out once per snapshot; later calls give the first answer.
std::optional<std::vector<std::filesystem::path>> volume_folders_in(const DirSnapshot& series);
FormatTags organized_output_formats_in(const DirSnapshot& series);

}  // namespace kavrel::library
