#pragma once
// Relay frames and the outgoing frame queue of one relay connection. Everything of a connection
// runs on one strand, so the queue needs no lock of its own.
#include <utility>  // the run time's awaitable header needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kavrel::opds_tunnel {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

inline constexpr std::size_t CHUNK_PREFIX_SIZE = 16;

// The id's bytes cut or filled with "0" to exactly 16 bytes.
std::string chunk_prefix(std::string_view id);
// Frames the agent writes: compact, every object's members in byte order of their names (the
// key-sorted JSON type, unlike the program's usual insertion-ordered one).
using SortedJson = nlohmann::json;
std::string frame_text(const SortedJson& frame);
std::string res_frame(const std::string& id, int status, const SortedJson& headers);
std::string end_frame(const std::string& id);
std::string err_frame(const std::string& id, const std::string& message);

struct Frame {
    bool binary = false;
    std::string data;
};

class Outbox {
public:
    explicit Outbox(Strand strand);

    // Never waits; a text frame queued after the queue closed is dropped.
    void push_text(std::string text);
    // A body piece (chunk prefix included). Waits while the queue holds MAX_QUEUED_BODY bytes of
    // body; false once the queue is closed or `cancelled` is set while waiting (`room` wakes it).
    asio::awaitable<bool> push_binary(std::string bytes, asio::steady_timer& room, const bool& cancelled);
    // The writer's next frame; none once the queue is closed.
    asio::awaitable<std::optional<Frame>> next();
    // Drops what is queued and refuses everything after.
    void close();
    bool closed() const { return closed_; }

private:
    void wake_room();

    std::deque<Frame> frames_;
    std::size_t body_bytes_ = 0;
    bool closed_ = false;
    asio::steady_timer writer_wake_;
    std::vector<asio::steady_timer*> room_waiters_;
};

}  // namespace kavrel::opds_tunnel
