#pragma once
// Waiting in a test for a state another thread or process reaches. The limit is only a guard
// against a hang: a loaded machine can take many seconds, so it is generous, and a caller that
// misses it fails loudly (ASSERT_TRUE / EXPECT_TRUE on the result) rather than reading on.
#include <chrono>
#include <thread>

namespace kavrel::test {

inline constexpr std::chrono::milliseconds HANG_GUARD{std::chrono::seconds(30)};

// Polls `done` every `poll` until it holds or `timeout` passes; whether it held.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds timeout = HANG_GUARD,
                std::chrono::microseconds poll = std::chrono::milliseconds(5)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace kavrel::test
