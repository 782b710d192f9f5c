#pragma once
// Starts the real kavrel-testhost binary with temporary HOME and XDG folders and talks to it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel::test {

struct HttpAnswer {
    int status = 0;  // 0: no answer (connection failed)
    std::string body;
    std::string content_type;
};

struct SseEvent {
    std::string name;
    Json data;
};

class TesthostProcess {
public:
    // Extra arguments are passed to the host (for example "--test-events").
    explicit TesthostProcess(std::vector<std::string> extra_args = {});
    ~TesthostProcess();

    int port() const { return port_; }
    int pid() const { return pid_; }
    const TempDir& home() const { return home_; }

    HttpAnswer call(const std::string& command, const std::string& body = "{}") const;
    HttpAnswer get(const std::string& path) const;
    HttpAnswer post(const std::string& path, const std::string& body, const std::string& content_type) const;

private:
    TempDir home_;
    int pid_ = -1;
    int port_ = -1;
};

// Starts the host's OPDS server with `opds_start`, `body(port)` being its arguments, on a port
// outside the range the kernel gives clients (so no client of another test holds it, nor leaves
// it in TIME-WAIT), trying another while the one tried is in use. Returns the port of the last
// try with its answer.
std::pair<int, HttpAnswer> start_opds_on_free_port(const TesthostProcess& host,
                                                   const std::function<std::string(int port)>& body);

// Collects server-sent events from /events on a background thread.
class EventStream {
public:
    explicit EventStream(int port);
    ~EventStream();

    // Blocks until the stream is open on the host (so later events are seen) or the timeout passes.
    bool wait_connected(std::chrono::milliseconds timeout = HANG_GUARD);
    // Waits for the first event of that name; nullopt on timeout.
    std::optional<SseEvent> wait_for(const std::string& name,
                                     std::chrono::milliseconds timeout = HANG_GUARD);
    std::vector<SseEvent> events() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::test
