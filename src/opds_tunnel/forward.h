#pragma once
// Forwarding one relayed request to the local server and its answer back into relay frames.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/json.h"
#include "opds_tunnel/frames.h"

namespace kavrel::opds_tunnel {

// One forwarding task. Lives on the connection's strand; cancel() makes it stop at its next wait
// and send nothing more.
struct Forward {
    explicit Forward(Strand strand) : room(strand) {}
    void cancel();

    bool cancelled = false;
    asio::steady_timer room;             // wakes it while it waits for room in the queue
    std::function<void()> close_socket;  // set while it holds a connection to the local server
};

// Request id to the task that serves it.
struct InFlight {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Forward>> tasks;
};

struct RelayedRequest {
    std::string id;
    std::string method = "GET";
    std::string path = "/";
    Json headers = Json::object();
    std::optional<std::string> body;
};

// The "req" frame's members, with the frame table's defaults for missing or mistyped ones.
RelayedRequest read_req_frame(const Json& frame);

struct ForwardCtx {
    std::shared_ptr<Outbox> out;
    std::string local_base;
    std::optional<std::string> authorization;
    // The relay's address: the local server counts the relayed requests toward it.
    std::string relay_ip;
    std::uint16_t relay_port = 0;
};

// A method token as sent, or "GET" for text that is no HTTP token.
std::string request_method(const std::string& method);

asio::awaitable<void> handle_req(ForwardCtx ctx, Forward& self, RelayedRequest req);

}  // namespace kavrel::opds_tunnel
