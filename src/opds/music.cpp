// The remote music player: the front end's player state without local paths, and its commands.
#include "opds/companion.h"

namespace kavrel::opds {

namespace public_music {

void clean(Json& object) {
    object.erase("path");
    auto art = object.find("art");
    if (art != object.end() && !(art->is_string() && art->get<std::string>().starts_with("https://")))
        object.erase(art);
}

}  // namespace public_music

void handle_music(http::ServerRequest& req, Ctx& ctx) {
    if (req.method() == "POST") return post_remote_command(req, MUSIC_ACTIONS, "music:command");
    Json music = copy_of(ctx.companion->music).value_or(nullptr);
    if (music.is_object()) {
        public_music::clean(music);
        auto next = music.find("upNext");
        if (next != music.end() && next->is_array()) {
            for (auto& track : *next) {
                if (track.is_object()) public_music::clean(track);
            }
        }
    }
    json_reply(req, 200, Json{{"music", std::move(music)}}, true, R"({"music":null})");
}

}  // namespace kavrel::opds
