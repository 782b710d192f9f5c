#pragma once
// CBZ and CBR files opened from outside (the command line, a second launch) wait in a pending list
// until the front end takes them; background work holds off meanwhile.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_table.h"

namespace kavrel {

// An existing regular file (links followed) whose extension is exactly cbz or cbr, ignoring ASCII case.
bool is_openable(const std::filesystem::path& path);

// Joins a second launch's arguments onto its working directory (an absolute argument stands alone).
std::vector<std::filesystem::path> launch_paths(const std::vector<std::string>& args,
                                                const std::filesystem::path& working_dir);

// Keeps the openable paths; when there is one, holds background work off for 8 s, appends them to
// the pending list, shows the main window and emits "open-files".
void queue(const std::vector<std::filesystem::path>& candidates);

// The pending paths in queue order; the list is left empty.
std::vector<std::string> take_open_files();

// The shell's "show the main window"; without one, queue() only records and emits.
void set_reveal_main(std::function<void()> reveal);
// Shows, un-minimizes and focuses the main window through that hook; nothing without one.
void reveal_main_window();

// Where the reader must go for a file opened from outside.
struct OpenFileTarget {
    std::string series_path;
    std::size_t chapter_index = 0;
};
KAVREL_JSON_RECORD(OpenFileTarget, series_path, chapter_index)

// The series folder (`series_path` when the file lies under it, else the file's folder) and the
// index of the first chapter that is the file or holds it.
Result<OpenFileTarget> open_file_target(const std::string& file, const std::optional<std::string>& series_path);

void register_open_files_commands(CommandTable& table);

}  // namespace kavrel
