#pragma once
// The small naming rules of a series download: folder-safe names, free copy names that never
// touch what the user has, whether a source lists whole volumes, the message for chapters a
// source lacks, and the labels the download shows. Plain functions, safe on any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kavrel::suwayomi {

// One plain path component: the nine characters < > : / \ | ? * " and NUL become spaces, white
// space is trimmed, trailing dots go; an empty result, "." or ".." gives "series".
std::string sanitize_folder(std::string_view name);

// Taken means that the entry's metadata can be read, whatever its kind.
bool path_taken(const std::filesystem::path& path);

using TakenFn = std::function<bool(const std::string& name)>;

// The stem when free, else the first free "{stem} ({k})" for k = 2, 3, …
std::string copy_stem(const std::string& stem, const TakenFn& taken);

// A chapter folder name is taken when the series folder or its "chapters" folder holds it.
TakenFn raw_copy_folder(const std::filesystem::path& series);

// Whether at least four fifths of the entries are named like volumes and none like a chapter.
bool entries_are_volumes(const std::vector<Json>& entries);

// What the user is told when no entry of the source matches the wanted chapter numbers.
std::string missing_chapters_message(const std::vector<Json>& entries, const std::vector<double>& wanted);

// An integer (64-bit, saturating) when within 1e-9 of one, else the shortest decimal text.
std::string chapter_number_text(double x);

// "Chapter 0012" or "Chapter 00012.5".
std::string chapter_folder_label(double x);

// The saturating conversion the labels use; NaN gives 0.
std::int64_t saturating_i64(double x);

}  // namespace kavrel::suwayomi
