#pragma once
// Paths compared component by component: "a//b", "a/./b" and "a/b/" are all "a/b".
#include <filesystem>
#include <string>

namespace kavrel::library {

std::string path_key(const std::filesystem::path& p);
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return path_key(a) == path_key(b); }
// True when `prefix` is a leading part of `p`, component by component (equal paths included):
// /a/b/c.cbz lies under /a/b and /a/b/, not under /a/bc.
bool path_starts_with(const std::filesystem::path& p, const std::filesystem::path& prefix);

}  // namespace kavrel::library
