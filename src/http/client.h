#pragma once
// The one blocking HTTP client (libcurl): no redirects followed, loopback never through a proxy,
// a connect time-out, a stall limit and a bound on the whole request, so a silent or trickling
// server cannot hold a caller for ever. Run it
// on the blocking pool, never on the async executor or the main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace kavrel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;  // must carry its scheme: none is guessed
    Headers headers;
    std::string body;  // sent when not empty or when the method is neither GET nor HEAD
};

// Asked while a transfer runs whether to give it up; true ends it at once.
using CancelHook = std::function<bool()>;

// Takes an answer's body chunk by chunk as it arrives; returning false stops the transfer.
using ChunkSink = std::function<bool(std::string_view chunk)>;

struct Response;
// Sees an answer's status and headers once they arrived, before any of its body.
using HeadSink = std::function<void(const Response& head)>;

struct Response {
    int status = 0;
    Headers headers;
    std::string body;
    // Set when the answer's head arrived but its body could not be read to the end.
    std::optional<std::string> body_error;
    // False when the body was left unread on purpose (ReadBody::OnSuccess).
    bool body_read = true;

    // First header of that name (ASCII case ignored); nullopt when absent.
    std::optional<std::string_view> header(std::string_view name) const;
};

enum class ReadBody {
    Always,
    OnSuccess,  // a status outside 200 to 299 leaves the body unread
};

struct Limits {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    // A transfer that moves under one byte per second for this long fails.
    std::chrono::seconds stall_time = std::chrono::seconds(60);
    // The whole request, head and body; zero sets no bound. A server that trickles a byte now and
    // then passes the stall limit, so every request has this bound unless its caller sets another
    // (large downloads set a longer one).
    std::chrono::milliseconds total_timeout = std::chrono::minutes(10);
    // An answer body longer than this stops being read and sets `body_error`; none when unset.
    std::optional<std::size_t> max_body = std::nullopt;
};

// Why no answer head arrived, for callers whose messages tell these apart.
enum class FailureKind {
    NotConnected,  // the server could not be resolved or reached (refused, or no connection within the connect time-out)
    TimedOut,      // connected, but a time-out ran out before the head of the answer
    Cancelled,     // the client's cancel hook ended the transfer
    Other,
};

struct TransportFailure {
    FailureKind kind = FailureKind::Other;
    std::string text;  // the transport's own text (curl's)
    bool unresolved = false;  // NotConnected because the host name did not resolve
};

// The limits new clients get; tests lower them.
Limits default_limits();
void set_default_limits(Limits limits);

class Client {
public:
    // An empty user agent sends none.
    explicit Client(std::string user_agent = {}, std::optional<Limits> limits = std::nullopt);
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    // Every later transfer of this client asks the hook, many times a second while data moves
    // and about once a second while it stalls, so a cancel ends a request in flight within about
    // a second instead of after the stall limit. A request it ends fails with
    // FailureKind::Cancelled, or with `body_error` set when the head had arrived.
    void set_cancel_hook(CancelHook hook);

    // Sends one request and reads the answer. Fails with the transport's own text (curl's) when
    // no answer head arrived: no connection, a URL without a usable scheme, TLS, a time-out.
    // Connections are kept for the client's later requests; one request runs at a time.
    Result<Response> send(const Request& request, ReadBody read = ReadBody::Always) const;
    // The same, telling the kinds of transport failure apart. With `on_chunk` the body goes to it
    // instead of Response::body; when it stops the transfer, body_error is set. `on_head` sees the
    // answer's head first (not for one whose body is left unread).
    std::expected<Response, TransportFailure> exchange(const Request& request, ReadBody read = ReadBody::Always,
                                                       const ChunkSink& on_chunk = {},
                                                       const HeadSink& on_head = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};


// "Basic " and the Base64 of user, a colon and password; the colon is always there.
std::string basic_authorization(std::string_view user, std::string_view password);

// True when both addresses parse and have the same scheme, host and port (a missing port counts
// as the scheme's default).
bool same_origin(const std::string& a, const std::string& b);

// True when the address parses as written, its scheme included.
bool parses_as_url(const std::string& url);

// The transport's text for an address that cannot be used.
std::string unusable_url_message();

}  // namespace kavrel::http
