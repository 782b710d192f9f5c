#pragma once
// A path as UTF-8 text for keys and signatures, with each invalid byte sequence replaced by U+FFFD.
#include <filesystem>
#include <string>
#include <string_view>

namespace kavrel::reader {

// Replaces each maximal ill-formed subsequence with U+FFFD, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace kavrel::reader
