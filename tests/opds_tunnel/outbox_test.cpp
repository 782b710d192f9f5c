// The outgoing frame queue: text never waits, body pieces wait for room once 4 MiB are queued.
#include <gtest/gtest.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "opds_tunnel/frames.h"
#include "opds_tunnel/opds_tunnel.h"

namespace kavrel::opds_tunnel {
namespace {

// Runs an Outbox on the test's own thread: push() only posts a coroutine, which makes progress
// when run() or take() polls the context.
struct Queue {
    asio::io_context io;
    Strand strand = asio::make_strand(io);
    Outbox out{strand};
    asio::steady_timer room{strand};
    bool cancelled = false;
    // One entry per finished push; a push still waiting has none, so the size shows whether it was
    // let through.
    std::vector<bool> pushed;

    void push(std::size_t body_bytes) {
        asio::co_spawn(
            strand,
            [this, body_bytes]() -> asio::awaitable<void> {
                pushed.push_back(co_await out.push_binary(std::string(CHUNK_PREFIX_SIZE + body_bytes, 'x'), room, cancelled));
            },
            asio::detached);
    }
    std::optional<Frame> take() {
        std::optional<Frame> got;
        // got is captured by reference, so next() has to finish within this poll: call take() with
        // a frame queued or after close().
        asio::co_spawn(
            strand, [&]() -> asio::awaitable<void> { got = co_await out.next(); }, asio::detached);
        io.poll();
        // A poll that runs out of work stops the context; without restart() the next poll would
        // return at once.
        io.restart();
        return got;
    }
    void run() {
        io.poll();
        io.restart();
    }
};

TEST(TunnelOutbox, BodyPiecesWaitForRoomAndTextNeverWaits) {
    Queue q;
    const std::size_t mib = 1024 * 1024;
    for (int i = 0; i < 5; ++i) q.push(mib);
    q.run();
    EXPECT_EQ(q.pushed, std::vector<bool>(4, true));  // the fifth waits
    q.out.push_text("res");
    // Taking 1 MiB leaves 3 MiB queued, so the waiting piece fits: 3 + 1 = 4.
    auto first = q.take();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->binary);
    q.run();
    EXPECT_EQ(q.pushed.size(), 5u);  // room again
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.take());
    auto text = q.take();
    ASSERT_TRUE(text);
    ASSERT_FALSE(text->binary);
    EXPECT_EQ(text->data, "res");
    auto fifth = q.take();  // queued after the text
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->data.size(), CHUNK_PREFIX_SIZE + mib);
}

TEST(TunnelOutbox, APieceLargerThanTheBoundGoesWhenNothingElseIsQueued) {
    Queue q;
    q.push(MAX_QUEUED_BODY + 1);
    q.run();
    EXPECT_EQ(q.pushed, std::vector<bool>{true});
    // The queue is already past the bound, so even one byte waits.
    q.push(1);
    q.run();
    EXPECT_EQ(q.pushed.size(), 1u);
}

TEST(TunnelOutbox, ClosingOrCancellingEndsTheWaitWithoutQueueing) {
    Queue q;
    q.push(MAX_QUEUED_BODY);
    q.push(1);
    q.run();
    ASSERT_EQ(q.pushed.size(), 1u);
    q.cancelled = true;
    // cancel() only wakes the waiter; the flag makes the push end with false.
    q.room.cancel();
    q.run();
    EXPECT_EQ(q.pushed, (std::vector<bool>{true, false}));

    // Cleared so that the next false can come only from close().
    q.cancelled = false;
    q.push(1);
    q.run();
    q.out.close();
    q.run();
    EXPECT_EQ(q.pushed, (std::vector<bool>{true, false, false}));
    // The first piece was never taken, yet a closed outbox hands out nothing.
    EXPECT_FALSE(q.take());
    q.out.push_text("dropped");
    EXPECT_FALSE(q.take());
}

}  // namespace
}  // namespace kavrel::opds_tunnel
