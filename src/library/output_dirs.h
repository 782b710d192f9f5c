#pragma once
// Where a series keeps organized volumes: the folders the program makes, volume markers in names,
// volume files and volume folders. Every function reads the file system afresh and never fails:
// a folder that cannot be listed counts as empty. Safe on any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::library {

// Distinct format tags ("CBR", "CBZ", "EPUB", "PDF") in byte order.
using FormatTags = std::vector<std::string>;

// "volumes cbz", "volumes cbr", "volumes epub", "volumes pdf" or "volumes" (trimmed, any letter case).
bool is_volume_output_dir_name(std::string_view name);
// A volume output folder, "chapters", or "optimized ..." (at least ten bytes).
bool is_generated_dir_name(std::string_view name);

// A regular file (links followed) whose extension is cbz, cbr, pdf or epub.
bool is_volume_file(const std::filesystem::path& path);
// The format tag of a volume file name by its extension ("CBZ", "CBR", "PDF", "EPUB"), or none.
std::optional<std::string> volume_format_tag(std::string_view file_name);

// A folder that directly holds at least one volume file.
bool directory_has_volume_files(const std::filesystem::path& path);
// The folder's volume files, sorted by their Unicode-lower-cased file names (stable).
std::vector<std::filesystem::path> volume_files(const std::filesystem::path& folder);

// The number of the last volume marker in a name ("v01", "Vol. 3", "Tome 12", "T05"), or none.
std::optional<double> marker_volume_num(std::string_view name);

// Format tags of the marker-named volume files lying directly in the series folder.
FormatTags root_volume_formats(const std::filesystem::path& series);
// The folder holding the series' organized volumes: the first filled format folder, then
// "volumes", then the series folder itself when it holds marker-named volume files.
std::optional<std::filesystem::path> organized_output_dir(const std::filesystem::path& series);
// Format tags of all organized output of the series.
FormatTags organized_output_formats(const std::filesystem::path& series);

// Sub-folders of the series that each hold chapter folders, in path order; none unless at least
// half of the series' sub-folders qualify.
std::optional<std::vector<std::filesystem::path>> volume_folders(const std::filesystem::path& series);

}  // namespace kavrel::library
