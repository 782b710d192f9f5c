#pragma once
// Background library work (scans, cover priming) steps aside while the user opens a file:
// while an open is in flight, or until the hold-off time has passed, it waits in 30 ms steps,
// for about 15 s at most per call.
#include <atomic>
#include <cstdint>

namespace kavrel {

// Wall-clock milliseconds since the epoch until which background work yields; only ever raised.
inline constinit std::atomic<std::uint64_t> FOREGROUND_UNTIL_MS{0};
// Opens in progress.
inline constinit std::atomic<std::size_t> FOREGROUND_OPENS{0};

// Wall-clock milliseconds since the Unix epoch; 0 for a clock before the epoch.
std::uint64_t now_ms();

// Raises FOREGROUND_UNTIL_MS to at least `until_ms` (a shorter hold-off never cuts a longer one).
void raise_foreground_until(std::uint64_t until_ms);

// Held by an open for its whole run: counts it as in flight, and on the way out leaves a 3 s hold-off.
class ForegroundGuard {
public:
    ForegroundGuard();
    ~ForegroundGuard();
    ForegroundGuard(const ForegroundGuard&) = delete;
    ForegroundGuard& operator=(const ForegroundGuard&) = delete;
};

// The clocks yield_to_foreground reads, replaceable in tests.
struct ForegroundClock {
    virtual ~ForegroundClock() = default;
    virtual std::uint64_t wall_ms() { return now_ms(); }
    virtual std::uint64_t monotonic_ms();
    virtual void sleep_ms(unsigned ms);
};

void yield_to_foreground();
void yield_to_foreground(ForegroundClock& clock);

}  // namespace kavrel
