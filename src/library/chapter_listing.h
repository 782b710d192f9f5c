#pragma once
// The chapters of a series in the order by which the whole program addresses them (the chapter
// index is a position in the list with organized volumes included).
#include <filesystem>
#include <vector>

#include "library/chapter.h"

namespace kavrel::library {

// `with_organized`: merge the series' organized volumes with the loose chapters that came after
// them. Never fails; a missing or unreadable folder gives an empty list.
std::vector<Chapter> list_chapters_impl(const std::filesystem::path& series, bool with_organized);

// The folder's chapter sub-folders, in chapter order.
std::vector<Chapter> chapter_subdirs(const std::filesystem::path& folder);

// `packed` in its order, then the chapters of `flat` numbered above all of `packed` or not at all.
std::vector<Chapter> merge_packed_with_new_chapters(std::vector<Chapter> packed, const std::vector<Chapter>& flat);

}  // namespace kavrel::library
