#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "http/server.h"
#include "youtube/youtube.h"

namespace kavrel::youtube {

namespace {

struct EmbedUrl {
    std::mutex mutex;
    std::string url;  // empty until a server runs
};

EmbedUrl& embed_url_slot() {
    static EmbedUrl slot;
    return slot;
}

http::Reply answer_request(const std::string& target) {
    std::string_view path = std::string_view(target).substr(0, target.find('?'));
    if (path != "/player") return http::Reply{404, {}, ""};
    return http::Reply{200,
                       {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
                       std::string(player_page())};
}

// One request at a time; a failed answer only costs that request.
void serve(std::shared_ptr<http::Server> server) {
    while (auto request = server->recv()) (void)request->respond(answer_request(request->target()));
}

}  // namespace

Result<std::string> youtube_embed_url() {
    auto& slot = embed_url_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.url.empty()) return slot.url;
    auto server = TRY(http::Server::bind("127.0.0.1", 0));
    if (server->port() == 0) return fail("no port");
    try {
        // Lives until the process ends, so the front end may frame the page again at any time.
        std::thread(serve, server).detach();
    } catch (const std::system_error& e) {
        return fail(fmt::format("could not start the player page server: {}", e.what()));
    }
    slot.url = fmt::format("http://127.0.0.1:{}/player", server->port());
    return slot.url;
}

}  // namespace kavrel::youtube
