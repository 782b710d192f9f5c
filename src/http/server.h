#pragma once
// The program's one small HTTP/1.1 server. Requests are taken one at a time with `recv`; each owns
// its connection until it is answered, so the caller decides where and how many run at once.
// Whatever a handler answers (status, headers, body) reaches the client as it stands: the layer
// only adds Content-Length when the handler gave none, and "Connection: close" when the
// connection cannot be used again. Range requests are left to the handlers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace kavrel::http {

using Header = std::pair<std::string, std::string>;

struct Reply {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
};

// Fills `out` with the next bytes of a streamed answer and returns how many; an error (or 0 before
// the announced length is reached) aborts the answer and closes the connection.
using BodyReader = std::function<Result<std::size_t>(std::span<char> out)>;

// What one client may take of a server and how slow it may be before it is dropped. A client can
// otherwise hold its connections by sending a head a byte at a time or by reading an answer a
// byte at a time, and lock everyone else out. Tests shorten the times.
struct ServerLimits {
    std::size_t max_connections = 512;  // open sockets, idle ones included
    // Open sockets from one address. Clients on this machine count only toward the total: the TLS
    // front and the tunnel agent connect from there on behalf of others, and cap those themselves.
    std::size_t max_per_client = 16;
    bool cap_loopback = false;  // count loopback clients per address too
    // The whole head of a request, from the connection's start for its first request and from
    // the first byte for later ones; a head still incomplete then closes the connection.
    std::chrono::milliseconds head_deadline{10'000};
    std::chrono::milliseconds idle_timeout{60'000};  // between requests on a kept-alive connection
    std::chrono::milliseconds body_timeout{60'000};  // one read of a request body
    // While an answer waits on its client, the client must take at least this many bytes per
    // second over each window of waiting, or the answer is dropped with its connection.
    std::size_t min_send_rate = 1024;
    std::chrono::milliseconds send_rate_window{20'000};
};

class ServerRequest {
public:
    struct State;
    explicit ServerRequest(std::shared_ptr<State> state);
    ~ServerRequest();
    ServerRequest(const ServerRequest&) = delete;
    ServerRequest& operator=(const ServerRequest&) = delete;

    const std::string& method() const;
    const std::string& target() const;  // as sent: path and query
    const std::vector<Header>& headers() const;
    // The first header of that name (compared without case).
    std::optional<std::string_view> header(std::string_view name) const;
    // The peer's address in its usual text form, and its port; absent when it could not be read.
    const std::optional<std::string>& remote_ip() const;
    std::uint16_t remote_port() const;

    // Streams the body: up to out.size() bytes, 0 at its end.
    Result<std::size_t> read_body(std::span<char> out);
    // The body, but no more than `limit` bytes of it; the rest stays unread.
    Result<std::string> read_body_up_to(std::size_t limit);

    // Each request is answered once; a later answer fails. A body left unread makes the
    // connection close after the answer. HEAD requests get the headers without the body.
    Status respond(const Reply& reply);
    Status respond_stream(int status, const std::vector<Header>& headers, std::uint64_t length,
                          const BodyReader& reader);
    // Sends `length` bytes of the open file `fd` from `offset` as the body; the call owns `fd`
    // and closes it, whatever happens.
    Status respond_file(int status, const std::vector<Header>& headers, int fd, std::uint64_t offset,
                        std::uint64_t length);
    bool answered() const;

private:
    friend struct Handling;
    std::shared_ptr<State> state_;
};

class Server {
public:
    // Listens on a numeric address ("0.0.0.0", "127.0.0.1", "::"); port 0 takes any free port.
    static Result<std::shared_ptr<Server>> bind(const std::string& address, std::uint16_t port,
                                                const ServerLimits& limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // Waits for the next request; nullptr once the server was unblocked.
    std::unique_ptr<ServerRequest> recv();
    // Ends every wait in `recv`, stops accepting and closes idle connections; requests already
    // handed out finish normally.
    void unblock();

    struct Impl;

private:
    friend void serve_threads(Server& server, std::size_t max_in_flight, const Reply& busy,
                              std::function<void(std::unique_ptr<ServerRequest>)> handler);
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// Serves requests from `server` on a thread each, at most `max_in_flight` at once; a request
// beyond that is answered at once with `busy`. A request is handled on the thread that read it
// from its connection, so no thread is started per request. Returns when the server is unblocked;
// handlers still running finish on their own.
void serve_threads(Server& server, std::size_t max_in_flight, const Reply& busy,
                   std::function<void(std::unique_ptr<ServerRequest>)> handler);

}  // namespace kavrel::http
