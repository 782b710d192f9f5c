#pragma once
// Folder flows: the steps the front end's automation flows run on library folders. Paths are used
// exactly as passed; results are paths as text. Messages are the user's own language of these flows.
#include <cstdint>
#include <string>

#include "lib/result.h"

namespace kavrel::library {

// Renames a folder inside its parent; answers the folder's path after the call.
Result<std::string> flow_rename_path_blocking(const std::string& path, const std::string& new_name);

// Moves a folder into `dest_dir` (created with its parents), by rename or, across file systems,
// by a complete copy followed by the removal of the source; answers the new path.
Result<std::string> flow_move_path_blocking(const std::string& path, const std::string& dest_dir);

// Copies a folder into `dest_dir` (created with its parents); answers the path of the copy.
Result<std::string> flow_copy_path_blocking(const std::string& path, const std::string& dest_dir);

// Bytes available to an unprivileged user on the file system holding `path`.
Result<std::uint64_t> flow_free_space_blocking(const std::string& path);

// Replaces the whole content of the series' "metadata.json" with `json_text`, byte for byte.
Status flow_write_metadata_blocking(const std::string& series_path, const std::string& json_text);

}  // namespace kavrel::library
