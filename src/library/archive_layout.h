#pragma once
// How one archive splits into chapters: one per top-level image folder, one per numbered
// page-name prefix ("001_"), or the whole archive as one chapter. Layouts are remembered per
// archive path and checked against the file's (modification second, size).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kavrel::library {

enum class LayoutKind : unsigned char { Folders = 0, Numbered = 1, Single = 2 };

struct InnerLayout {
    LayoutKind layout = LayoutKind::Single;
    bool root_images = false;        // handed to the first chapter
    std::vector<std::string> names;  // folder names or prefixes, in chapter order; empty for Single
};

// (modification seconds since the epoch, size in bytes); (0, 0) when the metadata cannot be read.
struct ArchiveSignature {
    std::uint64_t mtime = 0;
    std::uint64_t size = 0;
    bool operator==(const ArchiveSignature&) const = default;
};
ArchiveSignature archive_signature(const std::filesystem::path& archive);

// Reads the archive's central directory (non-ZIP and unreadable archives are Single).
std::shared_ptr<const InnerLayout> archive_inner_layout(const std::filesystem::path& archive);
// The same through the process-wide layout cache (262,144 archives, oldest stored evicted first).
std::shared_ptr<const InnerLayout> archive_inner_layout_cached(const std::filesystem::path& archive);

}  // namespace kavrel::library
