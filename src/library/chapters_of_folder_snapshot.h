#pragma once
// The folder listing over a folder already read (see chapters_of_folder.h).
#include "library/chapters_of_folder.h"
#include "library/dir_snapshot.h"

namespace kavrel::library {

std::vector<Chapter> list_chapters_flat_in(const DirSnapshot& folder, const std::filesystem::path* organized);
// The folder's non-empty, not generated, visible sub-folders as chapters, in chapter order.
std::vector<Chapter> chapter_subdirs_in(const DirSnapshot& folder);

}  // namespace kavrel::library
