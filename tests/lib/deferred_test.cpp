// Deferred async rows: arguments read on the executor, work on the blocking pool, one answer.
#include "lib/deferred.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/dispatcher.h"
#include "support/dispatch.h"
#include "support/eventually.h"

namespace kavrel {
namespace {

TEST(Deferred, WorkRunsOnThePoolAndAnswersOnce) {
    CommandTable t;
    // Atomic because they are written on other threads and read on the test's thread.
    std::atomic<std::thread::id> read_on{}, worked_on{};
    t.add_deferred("test_deferred", on_blocking_pool([&](const Args& a) -> Result<Work> {
                       read_on = std::this_thread::get_id();
                       // A bad argument returns here, before any work exists, so the pool is not
                       // involved in that error.
                       auto n = TRY(a.get<int>("n"));
                       // `n` is copied because the work runs after this reader has returned; the
                       // rest is captured by reference from the test, which waits for the answer.
                       return Work([&, n]() -> Outcome {
                           worked_on = std::this_thread::get_id();
                           if (n < 0) throw std::runtime_error("negative");
                           return Answer(Json(n * 2));
                       });
                   }));
    t.add_deferred("test_throws_after_reply", [](const Args&, ReplyFn reply) {
        // The handler throws after it has answered. The exception must not turn into a second
        // reply.
        reply(Answer(Json("first")));
        throw std::runtime_error("late");
    });
    EXPECT_EQ(t.find("test_deferred")->mode, RunMode::Async);
    Dispatcher d(t, Runtime::instance());

    EXPECT_EQ(test::json_of(test::call_json(d, "test_deferred", {{"n", 21}})), 42);
    // Reading and working happened on different threads, so slow work does not hold up the
    // executor.
    EXPECT_NE(read_on.load(), worked_on.load());

    auto bad = test::call_json(d, "test_deferred", {{"n", "x"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `n` for command `test_deferred`: ")) << bad.error();

    auto thrown = test::call_json(d, "test_deferred", {{"n", -1}});
    ASSERT_FALSE(thrown);
    // An exception thrown by the work becomes an error answer with a fixed prefix and its message.
    EXPECT_EQ(thrown.error(), "background task failed: negative");

    std::atomic<int> replies{0};
    std::promise<Outcome> first;
    d.invoke("test_throws_after_reply", Payload::of_json(Json::object()), [&](Outcome o) {
        // A promise can be set once and throws on a second try, so later replies are counted but
        // not stored.
        if (replies++ == 0) first.set_value(std::move(o));
    });
    auto f = first.get_future();
    ASSERT_EQ(f.wait_for(test::HANG_GUARD), std::future_status::ready);
    EXPECT_EQ(test::json_of(f.get()), "first");
    // A wrong second reply could arrive after the first; this gives it time to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(replies.load(), 1);
}

}  // namespace
}  // namespace kavrel
