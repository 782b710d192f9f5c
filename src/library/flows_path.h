#pragma once
// Path rules of the folder flows. Paths are compared by their components, so that /a/b, /a/b/ and
// /a/./b are one path; ".." stays a component of its own and nothing touches the disk.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::library {

// Same components one by one.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `base`'s components are the first components of `p` (equal paths included): /lib/a begins with
// /lib, /library does not.
bool path_starts_with(const std::filesystem::path& p, const std::filesystem::path& base);

// The path without its last component; none for the root and for the empty path. The parent of a
// one-component relative path is the empty path.
std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p);

// The last component when it is a name; none for the root, "..", a lone "." and the empty path.
std::optional<std::string> path_file_name(const std::filesystem::path& p);

// A path's bytes as text for the caller, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace kavrel::library
