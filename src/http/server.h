#pragma once
// The program's one small HTTP/1.1 server. Connections, request heads, keep-alive waits and the
// sending of answers run asynchronously on a small I/O pool; a thread is taken only while a
// handler works (`recv`, or a bounded pool with `serve_threads`). An idle or slow connection
// costs a socket and a buffer, not a thread, so a client cannot hold handlers by reading slowly.
// Whatever a handler answers (status, headers, body) reaches the client as it stands: the layer
// only adds Content-Length when the handler gave none, and "Connection: close" when the
// connection cannot be used again. Range requests are left to the handlers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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
// the announced length is reached) aborts the answer and closes the connection. It is called
// after the handler has returned, one call at a time, on a thread of the server's own: it must own
// (or share) everything it reads, never refer to the handler's locals. It is destroyed when the
// answer ends, however it ends.
using BodyReader = std::function<Result<std::size_t>(std::span<char> out)>;

// As the length of a streamed answer: no Content-Length, the body ends when its reader returns 0,
// and the connection with it (an event stream, say).
inline constexpr std::uint64_t UNTIL_END = std::numeric_limits<std::uint64_t>::max();

// What one client may take of a server and how slow it may be before it is dropped. A client can
// otherwise hold its connections by sending a head a byte at a time or by reading an answer a
// byte at a time, and lock everyone else out. Tests shorten the times.
struct ServerLimits {
    // Open sockets, idle ones included; 0 takes what the descriptor limit leaves room for. When
    // the total (or the descriptor limit) is reached, the connections that have waited longest for
    // a request are closed to make room.
    std::size_t max_connections = 0;
    // Open sockets from one address, loopback included: streams handed over in-process (`adopt`)
    // count toward their real peer.
    std::size_t max_per_client = 16;
    // The whole head of a request, from the connection's start for its first request and from
    // the first byte for later ones; a head still incomplete then closes the connection.
    std::chrono::milliseconds head_deadline{10'000};
    std::chrono::milliseconds idle_timeout{60'000};  // between requests on a kept-alive connection
    std::chrono::milliseconds body_timeout{60'000};  // one read of a request body
    // While an answer waits on its client, the client must take at least this many bytes per
    // second over each window of waiting, counted across the whole answer, or the answer is
    // dropped with its connection.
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

    // Each request is answered once; a later answer fails. The answer is sent by the connection
    // once the handler has let go of the request, so a failure to deliver it is not reported
    // here. A body left unread makes the connection close after the answer. HEAD requests get the
    // headers without the body.
    Status respond(const Reply& reply);
    Status respond(Reply&& reply);
    // A body shared with others (a cached feed, say), sent from where it is without a copy.
    Status respond_shared(int status, const std::vector<Header>& headers, std::shared_ptr<const std::string> body);
    // `length` bytes pulled from `reader` (see BodyReader).
    Status respond_stream(int status, const std::vector<Header>& headers, std::uint64_t length,
                          BodyReader reader);
    // `length` bytes of the file `fd` from `offset`, sent with sendfile; the head goes out in the
    // same segment where it can. `fd` belongs to the call from here on: it is closed when the
    // answer ends or fails, also when this call fails.
    Status respond_file(int status, const std::vector<Header>& headers, int fd, std::uint64_t offset,
                        std::uint64_t length);
    bool answered() const;

private:
    friend void serve_threads(class Server& server, std::size_t max_in_flight, const Reply& busy,
                              std::function<void(std::unique_ptr<ServerRequest>)> handler);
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
    // Serves a connected stream (one end of a socketpair, say) that carries the requests of the
    // peer `peer_ip` relayed in-process, so that peer's cap applies to it. `fd` belongs to the call
    // from here on; it is closed at once when the peer has no place left.
    Status adopt(int fd, std::string peer_ip, std::uint16_t peer_port);
    // The server of this process listening on `port`, if any.
    static std::shared_ptr<Server> listening_on(std::uint16_t port);

    struct Impl;

private:
    friend void serve_threads(Server& server, std::size_t max_in_flight, const Reply& busy,
                              std::function<void(std::unique_ptr<ServerRequest>)> handler);
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// Serves requests from `server` on a pool of at most `max_in_flight` handler threads; a request
// beyond that is answered at once with `busy`. A place is held from the complete head until the
// handler returns; sending its answer holds none. Returns when the server is unblocked; handlers
// still running finish on their own.
void serve_threads(Server& server, std::size_t max_in_flight, const Reply& busy,
                   std::function<void(std::unique_ptr<ServerRequest>)> handler);

}  // namespace kavrel::http
