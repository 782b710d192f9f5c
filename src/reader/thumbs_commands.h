#pragma once
#include <cstdint>

#include "lib/command_table.h"

namespace kavrel::thumbs {

// Megabytes as bytes, saturating at the largest 64-bit value.
std::uint64_t limit_mb_to_bytes(std::uint64_t mb);

// set_thumb_cache_limit, thumb_cache_stats and prime_series_covers.
void register_thumbs_commands(CommandTable& table);

}  // namespace kavrel::thumbs
