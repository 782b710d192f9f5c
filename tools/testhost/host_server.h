#pragma once
// The headless bridge host: the real core behind loopback HTTP.
//   POST /ipc/<name>          a command call (JSON body, or raw bytes with application/octet-stream)
//   GET  /events              every emitted event as server-sent events
//   GET  /scheme/<scheme>/... the reader and music schemes, answers passed through untouched
//   GET  /...                 static files of the built front end (--web)
//   POST /test/choose         (--test-events) queues the folder chooser's next answer
//                             (--test-events) showing the main window emits "test:reveal-main"
#include <filesystem>
#include <memory>
#include <optional>

namespace kavrel::testhost {

struct HostOptions {
    int port = 0;                                  // 0: any free port
    std::optional<std::filesystem::path> web_dir;  // static files served under /
    bool test_events = false;                      // also accept POST /emit/<name> and /test/choose (tests only)
};

class HostServer {
public:
    explicit HostServer(HostOptions options);
    ~HostServer();

    // Binds 127.0.0.1 and serves on background threads; the bound port, or -1 on failure.
    int start();
    void stop();
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::testhost
