#pragma once
// Small questions about one folder: its chapter count and numbers, its sub-folders, and which
// series of some roots still hold loose chapters.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_table.h"
#include "lib/result.h"

namespace kavrel::library {

// The length of a fresh (uncached) listing, or "Not a folder: {}".
Result<std::size_t> chapter_count(const std::string& path);
// Each chapter's number in listing order (none for an unnumbered one), or "Not a folder: {}".
Result<std::vector<std::optional<double>>> chapter_numbers(const std::string& path);
// Names of the visible sub-folders, generated ones included, in Unicode-lower-cased order;
// "Can't open {}: {}" when the folder cannot be listed.
Result<std::vector<std::string>> list_subfolders(const std::string& path);

// chapter_count, chapter_numbers, list_subfolders, loose_chapter_series
void register_chapter_queries_commands(CommandTable& table);

}  // namespace kavrel::library
