#pragma once
// The regular files directly in the cache folder, as pruning and measuring see them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kavrel::thumbs {

struct CacheFile {
    std::filesystem::file_time_type mtime;  // the epoch when it cannot be read
    std::uint64_t size = 0;
    std::filesystem::path path;
};

// In listing order; links and folders are left out, unreadable entries passed over.
std::vector<CacheFile> regular_files(const std::filesystem::path& dir);

// The whole file, or none on any error.
std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& file);

}  // namespace kavrel::thumbs
