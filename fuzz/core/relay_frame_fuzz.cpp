// libFuzzer target: a text frame from the relay, read the way the agent reads it, and a "req"
// frame forwarded to a local port that refuses connections. Whatever the frame holds, the
// forwarding ends with one "err" or "end" frame for its id, and every frame it writes reads back.
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>  // the run time's awaitable header needs std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lib/strict_json.h"
#include "opds_tunnel/forward.h"
#include "opds_tunnel/frames.h"

namespace {

namespace asio = boost::asio;
using namespace kavrel::opds_tunnel;

// A port bound but never listened on: connections to it are refused at once.
std::string refusing_base() {
    static const std::string base = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        return fmt::format("http://127.0.0.1:{}", ntohs(a.sin_port));
    }();
    return base;
}

asio::awaitable<void> forward(ForwardCtx ctx, std::shared_ptr<Forward> self, RelayedRequest req) {
    co_await handle_req(std::move(ctx), *self, std::move(req));
}

// Reads frames until the one that ends `id`; each must be a frame of ours.
asio::awaitable<void> read_until_end(std::shared_ptr<Outbox> out, std::string id) {
    for (;;) {
        auto frame = co_await out->next();
        if (!frame) std::abort();
        if (frame->binary) continue;
        auto j = kavrel::parse_strict_json(frame->data);
        if (!j || !j->is_object() || !j->contains("t") || (*j)["id"] != id) std::abort();
        const auto t = (*j)["t"].get<std::string>();
        if (t == "err" || t == "end") co_return;
        if (t != "res") std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = kavrel::parse_strict_json(text);
    if (!parsed || !parsed->is_object()) return 0;
    const auto t = parsed->find("t");
    if (t == parsed->end() || !t->is_string() || *t != "req") return 0;
    auto req = read_req_frame(*parsed);
    (void)request_method(req.method);
    if (chunk_prefix(req.id).size() != CHUNK_PREFIX_SIZE) std::abort();

    static asio::io_context io;
    io.restart();
    auto strand = asio::make_strand(io);
    auto out = std::make_shared<Outbox>(strand);
    auto self = std::make_shared<Forward>(strand);
    const std::string id = req.id;
    asio::co_spawn(strand, forward(ForwardCtx{out, refusing_base(), std::nullopt}, self, std::move(req)), asio::detached);
    asio::co_spawn(strand, read_until_end(out, id), asio::detached);
    io.run();
    return 0;
}
