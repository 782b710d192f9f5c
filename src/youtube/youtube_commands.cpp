/*
 * Puts the YouTube calls into the command table. The look-ups read their argument first, so a bad
 * one fails before any work exists, then return a closure with its own copy for the blocking pool;
 * the player address is answered at once.
 */
#include "lib/deferred.h"
#include "youtube/youtube.h"

namespace kavrel::youtube {

void register_youtube_commands(CommandTable& table) {
    table.add_deferred("youtube_search", on_blocking_pool([](const Args& a) -> Result<Work> {
                           auto query = TRY(a.get<std::string>("query"));
                           return Work([query] { return answer(youtube_search(query)); });
                       }));
    table.add_deferred("youtube_oembed", on_blocking_pool([](const Args& a) -> Result<Work> {
                           auto url = TRY(a.get<std::string>("url"));
                           return Work([url] { return answer(youtube_oembed(url)); });
                       }));
    table.add("youtube_embed_url", RunMode::AtOnce, [](const Args&) -> Outcome { return answer(youtube_embed_url()); });
}

}  // namespace kavrel::youtube
