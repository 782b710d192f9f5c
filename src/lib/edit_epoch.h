#pragma once
// The edit epoch on its own, below both the page layer (which puts it into page addresses) and
// the page editor (which advances it), so neither includes the other for it.
#include <atomic>
#include <cstdint>

namespace kavrel::page_edit {

// Milliseconds since the Unix epoch of the last applied edit, cover change or undo; 0 before the
// first. Read by any thread without a lock (relaxed loads are enough: it only keys caches).
inline constinit std::atomic<std::uint64_t> EDIT_EPOCH{0};

// The next epoch after `previous` for a clock reading of `now_ms`: never a repeat, even for two
// bumps in one millisecond or a clock set back.
std::uint64_t next_epoch(std::uint64_t previous, std::uint64_t now_ms);

}  // namespace kavrel::page_edit
