/*
 * Carries one relayed request to the local server over HTTP/1.1 and turns the answer into relay
 * frames. handle_req checks the path, builds a request with filtered headers and connects either
 * straight into a server of this process or over TCP; both ways end in relay_answer. A full answer
 * is a "res" frame, binary body pieces and "end", while a failure before the answer's head is
 * known gives one "err" frame instead. The coroutine shares its Forward with whoever calls
 * cancel(), so the flag is tested after each wait and nothing is queued once it is set.
 */
#include "opds_tunnel/forward.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>
#include <cstring>
#include <limits>

#include "http/server.h"
#include "lib/digest.h"
#include "lib/text.h"
#include "opds_tunnel/opds_tunnel.h"

namespace kavrel::opds_tunnel {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::array<std::string_view, 7> KEPT_HEADERS = {"content-type", "content-length", "accept-ranges",
                                                          "content-range", "etag", "last-modified", "cache-control"};
// Body bytes in one binary frame, chunk prefix not counted. 64 full pieces fill the 4 MiB that
// MAX_QUEUED_BODY allows.
constexpr std::size_t PIECE = 64 * 1024;
constexpr std::size_t ANSWER_HEAD_LIMIT = 64 * 1024;
constexpr std::string_view BAD_HEADER = "header not allowed by HTTP";

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        // strchr also finds the terminating NUL of its string, so without the test for 0 a NUL
        // byte would pass as a token character.
        const bool ok = is_ascii_alpha(char(c)) || is_ascii_digit(char(c)) ||
                        (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
        if (!ok) return false;
    }
    return true;
}

// The length 3 is given because the literal holds a NUL, at which a plain conversion would stop.
bool value_ok(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// Tab and printable ASCII only. An answer header with other bytes is left out of the "res" frame;
// the answer itself still goes through.
bool visible(std::string_view v) {
    for (unsigned char c : v) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

// Clears the task's socket closer when the connection goes out of scope.
struct SocketCloser {
    Forward& f;
    ~SocketCloser() { f.close_socket = nullptr; }
};

}  // namespace

// The flag comes first so that whatever wakes up finds it set. Closing the socket ends a pending
// connect, read or write, and cancelling the timer ends a wait in push_binary. During name
// resolution there is no socket to close, so the task stops when the lookup returns.
void Forward::cancel() {
    cancelled = true;
    if (close_socket) close_socket();
    room.cancel();
}

// Headers are copied whatever their JSON type; handle_req takes them only when they are an object.
RelayedRequest read_req_frame(const Json& frame) {
    RelayedRequest r;
    auto text = [&](const char* key, std::string& into) {
        if (auto it = frame.find(key); it != frame.end() && it->is_string()) into = it->get<std::string>();
    };
    text("id", r.id);
    text("method", r.method);
    text("path", r.path);
    if (auto it = frame.find("headers"); it != frame.end()) r.headers = *it;
    if (auto it = frame.find("body"); it != frame.end() && it->is_string()) r.body = it->get<std::string>();
    return r;
}

// The method goes into the request line, so text such as "GET /x", with its space, is replaced
// whole.
std::string request_method(const std::string& method) { return is_token(method) ? method : "GET"; }

namespace {

// Sends the request on a connected stream and relays the answer as frames.
template <class Stream>
asio::awaitable<void> relay_answer(Stream& stream, ForwardCtx& ctx, Forward& self, const RelayedRequest& r,
                                   http::request<http::string_body>& req, const std::string& method) {
    auto& out = *ctx.out;
    error_code ec;
    // A failed write is not reported here: ec stays set, the header read is skipped and the error
    // branch below sends the "err" frame.
    co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (self.cancelled) co_return;
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(ANSWER_HEAD_LIMIT);
    // Beast stops a response body at 8 MB by default, which would cut off larger downloads.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // An answer to HEAD may state a Content-Length but brings no body; without this the parser
    // would wait for bytes that never come.
    if (method == "HEAD") parser.skip(true);
    if (!ec) co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (self.cancelled) co_return;
    if (ec) {
        out.push_text(err_frame(r.id, ec.message()));
        co_return;
    }

    SortedJson headers = SortedJson::object();
    const auto& head = parser.get();
    for (auto name : KEPT_HEADERS) {
        const auto it = head.find(beast::string_view(name.data(), name.size()));
        if (it == head.end()) continue;
        const std::string_view value(it->value().data(), it->value().size());
        if (visible(value)) headers[std::string(name)] = std::string(value);
    }
    // From here on the relay has the status, so a later read failure ends in "end" and not in
    // "err".
    out.push_text(res_frame(r.id, int(head.result_int()), headers));

    const auto prefix = chunk_prefix(r.id);
    std::string piece(PIECE, '\0');
    while (!parser.is_done()) {
        // The parser moves data and lowers size as it fills the buffer, so both are set anew for
        // each read. A body of 150,000 bytes leaves as pieces of 65,536, 65,536 and 18,928.
        auto& body = parser.get().body();
        body.data = piece.data();
        body.size = piece.size();
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (self.cancelled) co_return;
        // need_buffer only says that the piece is full and more body follows.
        if (ec == http::error::need_buffer) ec = {};
        const std::size_t got = piece.size() - parser.get().body().size;
        if (got > 0) {
            // While this waits for room nothing more is read from the server, so a slow relay
            // slows the download instead of filling memory.
            const bool queued = co_await out.push_binary(prefix + piece.substr(0, got), self.room, self.cancelled);
            if (!queued || self.cancelled) co_return;
        }
        if (ec) break;  // the pieces read so far, then "end"
    }
    out.push_text(end_frame(r.id));
}

}  // namespace

// ctx and r live in the coroutine by value. self is a reference and must stay alive until the
// coroutine ends.
asio::awaitable<void> handle_req(ForwardCtx ctx, Forward& self, RelayedRequest r) {
    auto& out = *ctx.out;
    const auto url = local_url(ctx.local_base, r.path);
    if (!url) {
        out.push_text(err_frame(r.id, "bad path"));
        co_return;
    }

    http::request<http::string_body> req;
    req.version(11);
    const auto method = request_method(r.method);
    req.method_string(method);
    req.target(url->target());
    req.set(http::field::host, url->port ? fmt::format("{}:{}", url->host, *url->port) : url->host);
    std::vector<std::pair<std::string, const Json*>> members;
    if (r.headers.is_object()) {
        for (auto it = r.headers.begin(); it != r.headers.end(); ++it) members.emplace_back(it.key(), &it.value());
    }
    // Sorting makes the order sent depend on the names alone, not on the order in the frame.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    {
        for (const auto& [name, member] : members) {
            const auto& value = *member;
            if (!value.is_string()) continue;
            const auto lower = ascii_lower(name);
            // Host and the relayed mark are set by this function, so copies from the relay are
            // dropped in any letter case.
            if (lower == "host" || lower == "origin" || lower == RELAYED_HEADER) continue;
            // A configured login replaces the relay's; with none configured, the relay's own
            // header passes through.
            if (lower == "authorization" && ctx.authorization) continue;
            const auto& v = value.get_ref<const std::string&>();
            // Never passed on: a line break would let the relay write headers of its own choosing.
            if (!is_token(name) || !value_ok(v)) {
                out.push_text(err_frame(r.id, std::string(BAD_HEADER)));
                co_return;
            }
            req.insert(name, v);
        }
    }
    if (ctx.authorization) req.insert("authorization", *ctx.authorization);
    req.insert(std::string(RELAYED_HEADER), "1");
    if (r.body) {
        if (auto bytes = base64_decode_strict(*r.body)) {
            req.body() = std::move(*bytes);
            // Replaces a Content-Length copied from the relay with the decoded size: "aGk=" gives
            // 2.
            req.content_length(req.body().size());
        }
    }

    const auto ex = co_await asio::this_coro::executor;
    error_code ec;
    // Our own server in this process takes the stream directly, under the relay's address, so its
    // cap for that address applies; any other is reached over TCP.
    if (auto server = ctx.relay_ip.empty() ? nullptr : kavrel::http::Server::listening_on(url->effective_port())) {
        asio::local::stream_protocol::socket local(ex), theirs(ex);
        asio::local::connect_pair(local, theirs, ec);
        if (!ec) {
            // release() gives up ownership of the descriptor, so the destructor of theirs does not
            // close the end handed to the server.
            const int fd = theirs.release(ec);
            if (!ec && !server->adopt(fd, ctx.relay_ip, ctx.relay_port)) ec = asio::error::connection_refused;
        }
        if (ec) {
            out.push_text(err_frame(r.id, ec.message()));
            co_return;
        }
        self.close_socket = [&local] {
            error_code ignored;
            local.close(ignored);
        };
        SocketCloser closer{self};
        co_await relay_answer(local, ctx, self, r, req, method);
        co_return;
    }
    tcp::resolver resolver(ex);
    const auto endpoints = co_await resolver.async_resolve(url->bare_host(), std::to_string(url->effective_port()),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (self.cancelled) co_return;
    if (ec) {
        out.push_text(err_frame(r.id, ec.message()));
        co_return;
    }
    beast::tcp_stream stream(ex);
    // Set before connecting, so that cancel() can also break off a connect in progress.
    self.close_socket = [&stream] { stream.close(); };
    // Declared after the stream and so destroyed before it: close_socket is cleared while the
    // stream it refers to still exists.
    SocketCloser closer{self};
    co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (self.cancelled) co_return;
    if (ec) {
        out.push_text(err_frame(r.id, ec.message()));
        co_return;
    }
    co_await relay_answer(stream, ctx, self, r, req, method);
}

}  // namespace kavrel::opds_tunnel
