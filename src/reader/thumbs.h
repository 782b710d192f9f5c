#pragma once
// The thumbnail cache: small JPEGs of pages, chapter covers and series covers, one file per text
// key in "<cache>/thumbs", named by the key's SHA-256. A missing one is made from its source page
// with at most three made at a time; the folder is kept under a size limit by pruning the least
// recently used files. Every function may run on any thread; nothing here reports an error.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kavrel::thumbs {

// Version inside the chapter-thumbnail key, also the value of "&t=" in thumbnail addresses.
inline constexpr std::uint32_t CHAPTER_THUMB_VERSION = 2;

inline constexpr std::uint64_t DEFAULT_LIMIT_BYTES = 2147483648ULL;  // 2 GiB
inline constexpr std::uint64_t MIN_LIMIT_BYTES = 104857600ULL;       // 100 MiB

// Sets the folder to `cache_dir`/"thumbs" and starts a pruning thread with the current limit;
// later calls do nothing. Creates nothing on disk. Before it, thumbnails are made but not kept.
void init(const std::filesystem::path& cache_dir);

// The folder set by init; none before it.
std::optional<std::filesystem::path> cache_dir();

// "<folder>/<64 lower-case hex digits of SHA-256(key)>.jpg"; none before init.
std::optional<std::filesystem::path> cache_path(std::string_view key);
std::string cache_file_name(std::string_view key);

// Sets the file's modification time to now without changing its content or creating it.
void touch(const std::filesystem::path& file);

// Sum of the sizes of the regular files directly in the folder; 0 before init or when unreadable.
std::uint64_t used_bytes();
std::uint64_t folder_bytes(const std::filesystem::path& folder);

// The limit in bytes (2 GiB until set).
std::uint64_t limit_bytes();
// Limit = max(bytes, 100 MiB); then, once init has run, a new thread prunes to it.
void set_limit_bytes(std::uint64_t bytes);

// When the regular files directly in `folder` sum to more than `limit`, deletes the least
// recently modified until the sum is at most `target`.
void prune(const std::filesystem::path& folder, std::uint64_t limit, std::uint64_t target);

// One of the slots for making thumbnails (max_makers); waits for a free one.
class Permit {
public:
    Permit();
    ~Permit();
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
};
inline constexpr unsigned MIN_MAKERS = 3;
// Thumbnails made at once: one per processor this process may run on, at least MIN_MAKERS. A
// maker is one decoder at a time, so more would only crowd the processors; fewer would leave
// processors idle while a new library's covers are made.
unsigned max_makers();

struct SourcePage {
    std::string name;  // tells the media type when the page cannot be re-encoded
    std::vector<std::uint8_t> bytes;
};
using Source = std::function<std::optional<SourcePage>()>;

struct Thumb {
    std::vector<std::uint8_t> bytes;
    std::string mime;
};

// The stored thumbnail of `key`, or one made from `source` (called at most once, only on a miss)
// fitted to width × height and stored. A source that cannot be decoded or re-encoded is answered
// as it is, with the type of its name, and not stored. None when the source gives nothing.
std::optional<Thumb> get_or_make(std::string_view key, std::uint32_t width, std::uint32_t height,
                                 const Source& source);

// Keys of the reader's page and chapter thumbnails and of the remote images.
std::string page_thumb_key(std::string_view series, std::uint64_t chapter, std::uint64_t page,
                           std::string_view version);
std::string chapter_thumb_key(std::string_view series, std::uint64_t chapter, std::uint64_t mtime,
                              std::uint64_t count);
std::string remote_key(std::uint32_t width, std::string_view series, std::uint64_t chapter, std::uint64_t page,
                       std::uint64_t mtime, std::uint64_t count, std::uint64_t epoch);

// A page (or with chapter 0, page 0, the series image) at width × height for remote readers;
// none when the folder is missing or the chapter index is past the end.
std::optional<Thumb> remote_page_image(const std::filesystem::path& series, std::uint64_t chapter,
                                       std::uint64_t page, std::uint32_t width, std::uint32_t height);

// Makes and stores the series cover the reader's chapter-0 thumbnail address will ask for.
void prime_series_cover(const std::filesystem::path& series);
// The same for every path, on a pool of its own of one thread per processor, each giving way
// first to a file the user is opening.
void prime_series_covers(const std::vector<std::string>& paths);

struct ThumbCacheStats {
    std::uint64_t limit_mb = 0;
    std::uint64_t used_mb = 0;
};
KAVREL_JSON_RECORD(ThumbCacheStats, limit_mb, used_mb)

ThumbCacheStats thumb_cache_stats();

}  // namespace kavrel::thumbs
