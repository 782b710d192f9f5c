#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <thread>

#include "shell/main_thread.h"

namespace kavrel::shell {
namespace {

TEST(MainThread, WorkFromOtherThreadsRunsOnlyOnTheMainLoop) {
    mark_main_thread();
    const auto main = std::this_thread::get_id();

    bool direct = false;
    run_on_main([&] { direct = true; });
    EXPECT_TRUE(direct) << "on the main thread the work runs at once";

    // Nobody iterates the main context while the other thread hands work over: the work must wait
    // for the main loop instead of running on the thread that handed it over.
    std::thread::id ran_on;
    bool ran = false;
    std::thread([&] { run_on_main([&] { ran_on = std::this_thread::get_id(), ran = true; }); }).join();
    EXPECT_FALSE(ran);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ran && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran_on, main);
}

}  // namespace
}  // namespace kavrel::shell
