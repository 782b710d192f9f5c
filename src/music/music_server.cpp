#include "music/music_server.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "lib/base64url.h"
#include "music/music.h"

namespace kavrel::music {

namespace {

// A seek while the next track preloads for the crossfade, cover pictures of a whole list: a
// handful at once is normal, more than this is not.
constexpr std::size_t MAX_IN_FLIGHT = 32;

bool secret_matches(std::string_view path, std::string_view expected) {
    return path.size() == expected.size() && CRYPTO_memcmp(path.data(), expected.data(), path.size()) == 0;
}

void handle(http::ServerRequest& req, const std::string& prefix) {
    const std::string& target = req.target();
    // Wrong or missing secret: nothing tells it from a path that does not exist.
    if (!secret_matches(std::string_view(target).substr(0, target.find('?')), prefix)) {
        (void)req.respond(http::Reply{404, {}, ""});
        return;
    }
    if (req.method() != "GET" && req.method() != "HEAD") {
        (void)req.respond(http::Reply{405, {{"Allow", "GET, HEAD"}}, ""});
        return;
    }
    SchemeRequest scheme;
    scheme.uri = target;
    scheme.method = req.method();
    scheme.headers = req.headers();
    MusicAnswer a = music_answer(scheme, RangeAnswer::ToTheEnd);
    if (a.file < 0) {
        auto& body = a.response.body;
        (void)req.respond(http::Reply{a.response.status, std::move(a.response.headers), std::string(body.begin(), body.end())});
        return;
    }
    // Sent from the file, so a long FLAC file never sits in memory; a file that shrank meanwhile
    // ends the answer early and with it the connection.
    (void)req.respond_file(a.response.status, a.response.headers, std::exchange(a.file, -1), a.offset, a.length);
}

}  // namespace

struct MusicServer::Running {
    std::shared_ptr<http::Server> server;
    std::thread serving;
};

Result<std::unique_ptr<MusicServer>> MusicServer::start(const http::ServerLimits& limits) {
    std::array<unsigned char, 16> raw{};
    if (RAND_bytes(raw.data(), int(raw.size())) != 1) return fail("the system's random generator failed");
    const std::string secret = base64url_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    auto running = std::make_unique<Running>();
    running->server = TRY(http::Server::bind("127.0.0.1", 0, limits));
    const std::string prefix = "/" + secret + "/";
    try {
        running->serving = std::thread([server = running->server, prefix] {
            http::serve_threads(*server, MAX_IN_FLIGHT, http::Reply{503, {}, ""},
                                [prefix](std::unique_ptr<http::ServerRequest> req) { handle(*req, prefix); });
        });
    } catch (const std::system_error& e) {
        return fail(fmt::format("could not start the music server: {}", e.what()));
    }
    std::string base = fmt::format("http://127.0.0.1:{}{}", running->server->port(), prefix);
    return std::unique_ptr<MusicServer>(new MusicServer(std::move(running), std::move(base)));
}

MusicServer::MusicServer(std::unique_ptr<Running> running, std::string base)
    : running_(std::move(running)), base_(std::move(base)) {}

MusicServer::~MusicServer() {
    running_->server->unblock();
    if (running_->serving.joinable()) running_->serving.join();
}

}  // namespace kavrel::music
