#pragma once
// The document formats under a folder that the image optimizer cannot re-encode.
#include <filesystem>
#include <string>
#include <vector>

namespace kavrel::reader {

// "CBR", "EPUB", "PDF" (those found, in this order) among the files below `folder`; folders the
// program made are not entered. Symbolic links to folders are followed, each real folder once.
std::vector<std::string> other_archive_formats(const std::filesystem::path& folder);

}  // namespace kavrel::reader
