/*
 * Helpers for the chapter tests: they reduce a chapter list to its labels or numbers and create
 * minimal chapter folders on disk.
 */
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "library/chapter.h"
#include "support/temp_dir.h"

namespace kavrel::test {

inline std::vector<std::string> labels(const std::vector<library::Chapter>& chapters) {
    std::vector<std::string> out;
    for (const auto& c : chapters) out.push_back(c.label);
    return out;
}

inline std::vector<double> nums(const std::vector<library::Chapter>& chapters) {
    std::vector<double> out;
    // A chapter without a number becomes -1, so positions still match the input list.
    for (const auto& c : chapters) out.push_back(c.num.value_or(-1));
    return out;
}

// A chapter folder holding one page.
inline void chapter_dir(const std::filesystem::path& p) { write_file(p / "001.jpg", "x"); }

}  // namespace kavrel::test
