#pragma once
// The chapters of one folder: chapter sub-folders, archives (ZIP archives split into the chapters
// they hold), or the folder's loose images as one chapter. Never fails; what cannot be read is left out.
#include <filesystem>
#include <optional>
#include <vector>

#include "library/chapter.h"

namespace kavrel::library {

// `organized`: a folder of organized volumes whose marker-numbered archives are merged in,
// except those whose volume number an archive of `folder` already has.
std::vector<Chapter> list_chapters_flat_with(const std::filesystem::path& folder,
                                             const std::optional<std::filesystem::path>& organized = std::nullopt);

}  // namespace kavrel::library
