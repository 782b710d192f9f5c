/*
 * Binds the thumbnail cache's limit, statistics and priming to named commands; the two that do
 * disk work before answering run in RunMode::Pool.
 */
#include "reader/thumbs_commands.h"

#include <limits>

#include "reader/thumbs.h"

namespace kavrel::thumbs {

std::uint64_t limit_mb_to_bytes(std::uint64_t mb) {
    constexpr std::uint64_t MIB = 1048576;
    // Dividing first finds an overflow before it can wrap: 17592186044415 is the largest mb that
    // is still multiplied.
    if (mb > std::numeric_limits<std::uint64_t>::max() / MIB) return std::numeric_limits<std::uint64_t>::max();
    return mb * MIB;
}

void register_thumbs_commands(CommandTable& table) {
    // Only records the limit here; the pruning runs on a thread of its own.
    table.add("set_thumb_cache_limit", RunMode::AtOnce, [](const Args& a) -> Outcome {
        auto mb = TRY(a.get<std::uint64_t>("mb"));
        // set_limit_bytes raises small values, so an mb of 0 means 100 MiB.
        set_limit_bytes(limit_mb_to_bytes(mb));
        return Answer(Json(nullptr));
    });
    table.add("thumb_cache_stats", RunMode::Pool, [](const Args&) -> Outcome { return Answer(Json(thumb_cache_stats())); });
    table.add("prime_series_covers", RunMode::Pool, [](const Args& a) -> Outcome {
        auto paths = TRY(a.get<std::vector<std::string>>("paths"));
        prime_series_covers(paths);
        return Answer(Json(nullptr));
    });
}

}  // namespace kavrel::thumbs
