#pragma once
// The size of a ZIP archive for progress reports.
#include <filesystem>

namespace kavrel::archive {

// Entries that open without a password and are not folders; at least 1, and 1 when the file
// cannot be opened or read as a ZIP archive.
unsigned count_zip_entries(const std::filesystem::path& zip);

}  // namespace kavrel::archive
