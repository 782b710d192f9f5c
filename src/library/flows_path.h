#pragma once
// Parent and name of a path as the folder flows take them, by components: /a/b/ and /a/b/. both
// name b inside /a; ".." stays a component of its own and nothing touches the disk. Paths are
// compared with same_path and path_starts_with (library/path_key.h).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::library {

// The path without its last component; none for the root and for the empty path. The parent of a
// one-component relative path is the empty path.
std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p);

// The last component when it is a name; none for the root, "..", a lone "." and the empty path.
std::optional<std::string> path_file_name(const std::filesystem::path& p);

// A path's bytes as text for the caller, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace kavrel::library
