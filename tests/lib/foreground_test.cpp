/*
 * Checks how background work gives way to foreground opens. yield_to_foreground runs on a fake
 * clock whose sleeps only move counters, so long waits cost no real time, while the guard test
 * reads real time through now_ms. All tests share two globals, a hold-off deadline in milliseconds
 * and a count of running opens, which the fixture clears before and after each test.
 */
#include "lib/foreground.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

// A clock that moves only when yield_to_foreground sleeps.
struct FakeClock : ForegroundClock {
    // Starts far above zero, so a cleared deadline of 0 lies in the past.
    std::uint64_t wall = 1'000'000;
    std::uint64_t mono = 0;
    unsigned sleeps = 0;
    std::uint64_t wall_ms() override { return wall; }
    std::uint64_t monotonic_ms() override { return mono; }
    void sleep_ms(unsigned ms) override {
        ++sleeps;
        wall += ms;
        mono += ms;
    }
};

struct ForegroundTest : ::testing::Test {
    void SetUp() override {
        FOREGROUND_UNTIL_MS = 0;
        FOREGROUND_OPENS = 0;
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ForegroundTest, ReturnsAtOnceWithNothingToWaitFor) {
    FakeClock c;
    yield_to_foreground(c);
    EXPECT_EQ(c.sleeps, 0u);
}

TEST_F(ForegroundTest, WaitsUntilTheHoldOffPassesInStepsOf30ms) {
    FakeClock c;
    const std::uint64_t until = c.wall + 8000;
    FOREGROUND_UNTIL_MS = until;
    yield_to_foreground(c);
    EXPECT_GE(c.wall, until);
    // After 266 steps only 7980 ms have passed; the 267th ends the wait at 8010 ms.
    EXPECT_EQ(c.sleeps, 267u);  // ceil(8000 / 30)
}

TEST_F(ForegroundTest, AnOpenThatNeverEndsIsWaitedForAbout15s) {
    FakeClock c;
    FOREGROUND_OPENS = 1;
    yield_to_foreground(c);
    EXPECT_GE(c.mono, 15000u);
    // 500 steps of 30 ms make 15000 ms, and one step more would already break this bound.
    EXPECT_LT(c.mono, 15030u);
}

TEST_F(ForegroundTest, HoldOffIsOnlyEverRaised) {
    raise_foreground_until(5000);
    raise_foreground_until(3000);
    EXPECT_EQ(FOREGROUND_UNTIL_MS.load(), 5000u);
    raise_foreground_until(9000);
    EXPECT_EQ(FOREGROUND_UNTIL_MS.load(), 9000u);
}

TEST_F(ForegroundTest, GuardCountsTheOpenAndLeavesThreeSecondsBehind) {
    std::uint64_t long_hold = now_ms() + 8000;
    raise_foreground_until(long_hold);
    {
        ForegroundGuard g;
        EXPECT_EQ(FOREGROUND_OPENS.load(), 1u);
    }
    EXPECT_EQ(FOREGROUND_OPENS.load(), 0u);
    // An open ending 3 s from now does not shorten the 8 s hold-off of queued files.
    EXPECT_EQ(FOREGROUND_UNTIL_MS.load(), long_hold);

    FOREGROUND_UNTIL_MS = 0;
    std::uint64_t before = now_ms();
    { ForegroundGuard g; }
    // The guard ends between the two clock readings, so its deadline is bounded from both sides.
    EXPECT_GE(FOREGROUND_UNTIL_MS.load(), before + 3000);
    EXPECT_LE(FOREGROUND_UNTIL_MS.load(), now_ms() + 3000);
}

}  // namespace
}  // namespace kavrel
