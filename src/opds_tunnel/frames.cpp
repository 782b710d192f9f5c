/*
 * Builds the JSON text frames and queues them, with binary body pieces, for one connection's
 * writer. Forwarding tasks push and the writer takes frames in order through next(). Only body
 * bytes are bounded, so a task with a large answer waits while heads, ends and errors still get
 * in. Timers that never expire serve as wake-up signals, and each woken side tests the state
 * again.
 */
#include "opds_tunnel/frames.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "opds_tunnel/opds_tunnel.h"

namespace kavrel::opds_tunnel {

// "abc" becomes "abc" and thirteen "0"; a 20-byte id loses its last 4 bytes.
std::string chunk_prefix(std::string_view id) {
    std::string p(id.substr(0, CHUNK_PREFIX_SIZE));
    p.resize(CHUNK_PREFIX_SIZE, '0');
    return p;
}

std::string frame_text(const SortedJson& frame) {
    // With replace, invalid UTF-8 in an id or message becomes U+FFFD; the default handler would
    // throw.
    return frame.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

std::string res_frame(const std::string& id, int status, const SortedJson& headers) {
    return frame_text(SortedJson{{"t", "res"}, {"id", id}, {"status", status}, {"headers", headers}});
}

std::string end_frame(const std::string& id) { return frame_text(SortedJson{{"t", "end"}, {"id", id}}); }

std::string err_frame(const std::string& id, const std::string& message) {
    return frame_text(SortedJson{{"t", "err"}, {"id", id}, {"message", message}});
}

Outbox::Outbox(Strand strand) : writer_wake_(strand) {}

void Outbox::push_text(std::string text) {
    if (closed_) return;
    frames_.push_back({false, std::move(text)});
    writer_wake_.cancel();
}

asio::awaitable<bool> Outbox::push_binary(std::string bytes, asio::steady_timer& room, const bool& cancelled) {
    const std::size_t body = bytes.size() - std::min(bytes.size(), CHUNK_PREFIX_SIZE);
    // A piece larger than the whole bound still goes once nothing else is queued.
    while (!closed_ && !cancelled && body_bytes_ > 0 && body_bytes_ + body > MAX_QUEUED_BODY) {
        room.expires_at(asio::steady_timer::time_point::max());
        room_waiters_.push_back(&room);
        boost::system::error_code ec;
        co_await room.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The timer belongs to the task, so its pointer must not stay listed after the wait.
        std::erase(room_waiters_, &room);
    }
    if (closed_ || cancelled) co_return false;
    frames_.push_back({true, std::move(bytes)});
    body_bytes_ += body;
    writer_wake_.cancel();
    co_return true;
}

asio::awaitable<std::optional<Frame>> Outbox::next() {
    for (;;) {
        if (closed_) co_return std::nullopt;
        if (!frames_.empty()) {
            Frame f = std::move(frames_.front());
            frames_.pop_front();
            if (f.binary) {
                // Takes off exactly what push_binary added, prefix excluded.
                body_bytes_ -= f.data.size() - std::min(f.data.size(), CHUNK_PREFIX_SIZE);
                wake_room();
            }
            co_return f;
        }
        writer_wake_.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ec;
        co_await writer_wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

void Outbox::close() {
    // Set before the wake-ups, so that the writer and waiting tasks find the queue closed and
    // leave.
    closed_ = true;
    frames_.clear();
    body_bytes_ = 0;
    writer_wake_.cancel();
    wake_room();
}

void Outbox::wake_room() {
    // cancel() only schedules the waiters to resume, so none erases its entry during this loop.
    for (auto* t : room_waiters_) t->cancel();
}

}  // namespace kavrel::opds_tunnel
