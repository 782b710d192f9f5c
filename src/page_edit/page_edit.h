#pragma once
// The page editor's process-wide state: its folder under the cache directory and the edit epoch,
// which every page and thumbnail address carries so that an edit changes all of them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/edit_epoch.h"
#include "lib/result.h"

namespace kavrel {
class CommandTable;
}

namespace kavrel::page_edit {

inline constexpr const char* NOT_READY = "Page editor isn't ready";

// Sets the folder to `cache_dir`/"page-edits" and loads the epoch from its file "epoch"; creates
// nothing and never fails. Only the first call counts.
void init(const std::filesystem::path& cache_dir);

// The folder set by init; none before it.
std::optional<std::filesystem::path> edits_dir();
// The folder set by init, or "Page editor isn't ready".
Result<std::filesystem::path> root();

// The epoch file's text read as a number: trimmed, an optional leading "+", unsigned decimal
// digits; 0 for anything else (an overflow included).
std::uint64_t parse_epoch(std::string_view text);

// Wall-clock milliseconds since the Unix epoch (0 before 1970), through the clock set by
// set_clock when one is set (tests move time by hand).
std::uint64_t now_ms();
void set_clock(std::function<std::uint64_t()> clock);

// Advances the epoch past its last value (now, or one more when the clock did not move) and
// writes it to the file "epoch" (the folder is made when missing; a failed write leaves the new
// epoch in memory only). Called after each applied edit.
void bump_epoch();

// The one lock under which backups are taken and pruned, and edits, cover changes, undo and
// discard run, so that no prune removes a backup that is being restored. Re-entrant: an edit
// that holds it takes its backup.
std::recursive_mutex& edit_lock();

void register_page_edit_commands(CommandTable& table);

}  // namespace kavrel::page_edit
