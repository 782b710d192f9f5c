/*
 * Registers the two cover commands as deferred commands that run on the blocking pool. Each reads
 * its arguments first, so a bad one fails before any work exists, and then returns a Work that
 * calls the module's function.
 */
#include "lib/deferred.h"
#include "mangadex/mangadex.h"

namespace kavrel::mangadex {

void register_mangadex_commands(CommandTable& table) {
    table.add_deferred("resolve_volume_covers", on_blocking_pool([](const Args& a) -> Result<Work> {
        auto series_name = TRY(a.get<std::string>("seriesName"));
        auto vol_count = TRY(a.get<std::int64_t>("volCount"));
        auto vols = TRY(a.get<std::vector<std::int64_t>>("vols"));
        // Captured by value, so the Work owns its arguments once this function has returned.
        return Work([=] {
            Json pairs = Json::array();
            for (const auto& [volume, url] : resolve_volume_covers(series_name, vols, vol_count))
                pairs.push_back(Json::array({volume, url}));
            return Outcome(Answer(std::move(pairs)));
        });
    }));
    table.add_deferred("add_volume_covers", on_blocking_pool([](const Args& a) -> Result<Work> {
        auto path = TRY(a.get<std::string>("path"));
        auto title = TRY(a.get<std::string>("title"));
        return Work([=] { return answer(add_volume_covers(path, title)); });
    }));
}

}  // namespace kavrel::mangadex
