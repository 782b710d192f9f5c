#pragma once
// The extraction cache of archives that can only be read front to back (RAR, 7z, tar...): per
// archive version, its sorted image names in memory and, on disk under "<cache>/archives", one
// folder named by a SHA-256 digest into which every page is unpacked once. Pruned at start-up,
// least recently used first. Every function may run on any thread; none reports an error.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::archive_cache {

inline constexpr std::uint64_t PRUNE_LIMIT = 2147483648ULL;   // 2 GiB
inline constexpr std::uint64_t PRUNE_TARGET = 1610612736ULL;  // 1.5 GiB
inline constexpr std::size_t NAMES_CAPACITY = 256;

// (size in bytes, modification time in whole seconds since the Unix epoch), links followed.
struct Signature {
    std::uint64_t size = 0;
    std::uint64_t mtime_secs = 0;
    bool operator==(const Signature&) const = default;
};

// Shared and read-only: a caller keeps its list after the cache drops the entry.
using NameList = std::shared_ptr<const std::vector<std::string>>;

// Sets the root to `cache_dir`/"archives" and starts the pruning thread; later calls do nothing.
// Creates nothing on disk: the root appears with the first extraction.
void init(const std::filesystem::path& cache_dir);
// The root set by init, or none before it.
std::optional<std::filesystem::path> root();

// Removes left-over ".tmp" work folders, then, when the folders directly under `root` sum to more
// than `limit` bytes, the least recently used ones until the sum is at or below `target`.
void prune(const std::filesystem::path& root, std::uint64_t limit, std::uint64_t target);

// None when the metadata or the modification time cannot be read, or the time is before the epoch.
std::optional<Signature> signature(const std::filesystem::path& archive);

// The archive's image entry names in byte order, cached per archive version (at most 256 archives;
// the cache is emptied when full).
NameList image_names(const std::filesystem::path& archive);

// The folder holding every page of this archive version, unpacked on first use under a lock per
// folder, so concurrent requests extract once. None without a root, or when the extraction fails
// (a partial extraction is never kept). `names` is the archive's image_names list.
std::optional<std::filesystem::path> extracted_dir(const std::filesystem::path& archive,
                                                   const std::vector<std::string>& names);

// The file of the page at `position` in the name list: the position padded to five digits and
// the entry's extension (letters and digits only, at most five, lower-cased; "img" when none),
// so "ch1/P007.JPG" at 7 is "00007.jpg".
std::string file_name(std::size_t position, std::string_view entry_name);

// Writes the folder's ".used" marker (its time is the folder's last use), once per run.
void mark_used(const std::filesystem::path& folder);

}  // namespace kavrel::archive_cache
