#pragma once
// The page editor's process-wide state: its folder under the cache directory and the edit epoch,
// which every page and thumbnail address carries so that an edit changes all of them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kavrel::page_edit {

// Milliseconds since the Unix epoch of the last applied edit, cover change or undo; 0 before the
// first. Read by any thread without a lock.
inline constinit std::atomic<std::uint64_t> EDIT_EPOCH{0};

// Sets the folder to `cache_dir`/"page-edits" and loads the epoch from its file "epoch"; creates
// nothing and never fails. Only the first call counts.
void init(const std::filesystem::path& cache_dir);

// The folder set by init; none before it.
std::optional<std::filesystem::path> edits_dir();

// The epoch file's text read as a number: trimmed, an optional leading "+", unsigned decimal
// digits; 0 for anything else (an overflow included).
std::uint64_t parse_epoch(std::string_view text);

// Sets the epoch to now and writes it to the file "epoch" (the folder is made when missing; a
// failed write leaves the new epoch in memory only). Called after each applied edit.
void bump_epoch();

}  // namespace kavrel::page_edit
