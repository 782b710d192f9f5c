/*
 * Lets background work wait for file opens through two shared atomics: a count of running opens
 * and a wall-clock time to hold off until. A ForegroundGuard moves both, and yield_to_foreground
 * polls them.
 */
#include "lib/foreground.h"

#include <chrono>
#include <thread>

namespace kavrel {

namespace {
constexpr std::uint64_t HOLD_AFTER_OPEN_MS = 3000;
constexpr std::uint64_t MAX_WAIT_WHOLE_SECONDS = 14;  // more than this many whole seconds: give up
constexpr unsigned STEP_MS = 30;
}  // namespace

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count cast to unsigned would become a huge time.
    if (since.count() < 0) return 0;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void raise_foreground_until(std::uint64_t until_ms) {
    std::uint64_t cur = FOREGROUND_UNTIL_MS.load();
    // A failed exchange reloads `cur`, so the loop retries, or stops once another thread has
    // stored an equal or later time.
    while (cur < until_ms && !FOREGROUND_UNTIL_MS.compare_exchange_weak(cur, until_ms)) {
    }
}

ForegroundGuard::ForegroundGuard() { FOREGROUND_OPENS.fetch_add(1); }

ForegroundGuard::~ForegroundGuard() {
    // Raise the time before dropping the count, so a waiter that sees no open also sees the hold-off.
    raise_foreground_until(now_ms() + HOLD_AFTER_OPEN_MS);
    FOREGROUND_OPENS.fetch_sub(1);
}

std::uint64_t ForegroundClock::monotonic_ms() {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

void ForegroundClock::sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void yield_to_foreground(ForegroundClock& clock) {
    const std::uint64_t start = clock.monotonic_ms();
    for (;;) {
        // The count is read before the time, matching the guard's order of raising the time before
        // dropping the count.
        if (FOREGROUND_OPENS.load() == 0 && clock.wall_ms() >= FOREGROUND_UNTIL_MS.load()) return;
        // Whole-second division: 14999 ms gives 14 and waits on, 15000 ms gives 15 and returns.
        // The steady clock keeps this limit true when the wall clock is changed.
        if ((clock.monotonic_ms() - start) / 1000 > MAX_WAIT_WHOLE_SECONDS) return;
        clock.sleep_ms(STEP_MS);
    }
}

void yield_to_foreground() {
    static ForegroundClock real;
    yield_to_foreground(real);
}

}  // namespace kavrel
