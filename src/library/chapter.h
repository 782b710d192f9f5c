#pragma once
// One chapter of a listing, and the one order in which chapters are ranked everywhere.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::library {

enum class ChapterKind : unsigned char { Folder = 0, Archive = 1, Loose = 2 };

struct Chapter {
    std::optional<double> num;         // none when the name carries no number
    std::string label;                 // what the user sees
    std::filesystem::path path;        // the chapter folder, its archive, or the folder of loose images
    std::optional<std::string> inner;  // inside a multi-chapter ZIP: its top folder or page-name prefix
    bool root_images = false;          // also takes the archive's images outside the chapter folders
    bool numbered = false;             // `inner` is a page-name prefix such as "001_"
    ChapterKind kind = ChapterKind::Folder;

    bool operator==(const Chapter&) const = default;
};

// The chapter ordering rule: number ascending (no number after all numbers), then label bytes.
// Use with a stable sort.
bool chapter_before(const std::optional<double>& num_a, std::string_view label_a, const std::optional<double>& num_b,
                    std::string_view label_b);
inline bool chapter_before(const Chapter& a, const Chapter& b) { return chapter_before(a.num, a.label, b.num, b.label); }
void sort_chapters(std::vector<Chapter>& chapters);

}  // namespace kavrel::library
