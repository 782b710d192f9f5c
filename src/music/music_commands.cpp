/*
 * Registers a pooled scan and an immediate setter. Each reads its own "roots" argument, so
 * scanning a folder does not admit its files for serving until music_set_roots stores it.
 */
#include "music/music.h"

namespace kavrel::music {

void register_music_commands(CommandTable& table) {
    table.add("music_scan", RunMode::Pool, [](const Args& a) -> Outcome {
        auto roots = TRY(a.get<std::vector<std::string>>("roots"));
        return answer(Result<std::vector<Track>>(music_scan(roots)));
    });
    table.add("music_set_roots", RunMode::AtOnce, [](const Args& a) -> Outcome {
        auto roots = TRY(a.get<std::vector<std::string>>("roots"));
        music_set_roots(std::move(roots));
        return Answer(Json(nullptr));
    });
}

}  // namespace kavrel::music
