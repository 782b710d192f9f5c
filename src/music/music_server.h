#pragma once
// The `music` scheme's HTTP form on loopback, for a web view whose media backend loads only
// HTTP addresses. "GET {base}?p=…" answers as "music://localhost/?p=…" does (the same checks and
// refusals), with the audio streamed from the file and a range answered to its end rather than
// in 2 MiB pieces. Every address carries a random secret made at start, so other users of this
// machine cannot read the music through the port.
#include <memory>
#include <string>

#include "http/server.h"
#include "lib/result.h"

namespace kavrel::music {

class MusicServer {
public:
    // Listens on 127.0.0.1 on a free port; tests shorten the limits.
    static Result<std::unique_ptr<MusicServer>> start(const http::ServerLimits& limits = {});
    ~MusicServer();
    MusicServer(const MusicServer&) = delete;
    MusicServer& operator=(const MusicServer&) = delete;

    // "http://127.0.0.1:{port}/{secret}/": what replaces "music://localhost/" in a media address.
    const std::string& base() const { return base_; }

    struct Running;

private:
    explicit MusicServer(std::unique_ptr<Running> running, std::string base);
    std::unique_ptr<Running> running_;
    std::string base_;
};

}  // namespace kavrel::music
