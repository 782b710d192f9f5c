#pragma once
// Paths compared component by component: "a//b", "a/./b" and "a/b/" are all "a/b".
#include <filesystem>
#include <string>

namespace kavrel::library {

std::string path_key(const std::filesystem::path& p);
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return path_key(a) == path_key(b); }

}  // namespace kavrel::library
