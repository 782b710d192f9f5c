/*
 * Drives the dispatcher from outside: commands are registered in a CommandTable, sent by name with
 * a payload, and the Outcome is checked for its value or its error text. The fixture tests share
 * the rows built by make_table, while the mode tests build small tables of their own to control
 * when a body runs and ends. Async and pool answers arrive through a callback after dispatch may
 * already have returned, so those tests wait on latches before they look at the results. The flag
 * test works on process-wide atomics, so it sets each one before use.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/cancel_flags.h"
#include "lib/dispatcher_commands.h"
#include "support/dispatch.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

using test::call;
using test::call_json;

// A table with the dispatcher's own rows plus rows that exercise the argument reader.
CommandTable make_table() {
    CommandTable t;
    register_dispatcher_commands(t);
    // The TRY lines run in order and the first failure returns from the lambda. Moving them would
    // change which argument an error names: with mb "x" and small 999, mb is reported because it
    // is read first.
    t.add("test_args", RunMode::AtOnce, [](const Args& a) -> Outcome {
        auto mb = TRY(a.get<std::uint64_t>("mb"));
        auto small = TRY(a.opt<std::uint8_t>("small"));
        auto mid = TRY(a.opt<std::uint16_t>("mid"));
        auto name = TRY(a.opt<std::string>("name"));
        // A missing number is echoed as JSON null but a missing name as the text "<absent>". The
        // expected results in ArgumentRules rely on both forms.
        Json out = {{"mb", mb}, {"small", small ? Json(*small) : Json()}, {"mid", mid ? Json(*mid) : Json()},
                    {"name", name ? Json(*name) : Json("<absent>")}};
        return Answer(out);
    });
    return t;
}

struct DispatcherTest : ::testing::Test {
    // Must stay above dispatcher, which is built from it: members are constructed in declaration
    // order and destroyed in reverse.
    CommandTable table = make_table();
    Dispatcher dispatcher{table, Runtime::instance()};
};

TEST_F(DispatcherTest, NamesMatchExactly) {
    EXPECT_TRUE(call(dispatcher, "cpu_count").has_value());
    // Covers changed case, stray spaces, one letter too few, extra text and no text. The name
    // enters the message untouched, so the empty one gives two spaces between "Command" and "not".
    for (std::string name : {"CPU_COUNT", "Cpu_count", "cpu_count ", " cpu_count", "cpu_coun", "cpu_count_x", ""}) {
        auto o = call(dispatcher, name);
        ASSERT_FALSE(o.has_value()) << name;
        EXPECT_EQ(o.error(), "Command " + name + " not found");
    }
}

TEST_F(DispatcherTest, ArgumentRules) {
    const std::string prefix_mb = "invalid args `mb` for command `test_args`: ";
    struct Case {
        const char* args;
        std::string expect_error;  // exact message, or a prefix ending in ": " when the detail is the reader's own
        // Stays null for cases that must fail; the loop picks its branch by this pointer, not by
        // the error text.
        const char* expect_result = nullptr;
    };
    // small is read as 8 bits and mid as 16 bits, so 256 and 65536 are one past their limits,
    // while 255, 65535 and 2^64 - 1 are the largest values that still pass.
    const Case cases[] = {
        {R"({})", prefix_mb + "command test_args missing required key mb"},
        {R"({"mb": null})", prefix_mb},
        {R"({"mb": -1})", prefix_mb},
        {R"({"mb": "5"})", prefix_mb},
        {R"({"mb": 1.5})", prefix_mb},
        {R"({"mb": 5, "small": 256})", "invalid args `small` for command `test_args`: "},
        {R"({"mb": 5, "small": -1})", "invalid args `small` for command `test_args`: "},
        {R"({"mb": 5, "mid": 65536})", "invalid args `mid` for command `test_args`: "},
        {R"({"mb": 5, "name": 7})", "invalid args `name` for command `test_args`: "},
        // The first argument in the parameter order decides.
        {R"({"mb": "x", "small": 999})", prefix_mb},
        {R"({"small": 999})", prefix_mb + "command test_args missing required key mb"},
        // Optional null is absent; unknown keys are ignored; limits are inclusive.
        {R"({"mb": 18446744073709551615, "small": 255, "mid": 65535, "name": null, "other": [1]})", "",
         R"({"mb": 18446744073709551615, "small": 255, "mid": 65535, "name": "<absent>"})"},
        {R"({"mb": 0, "small": null, "name": "x"})", "", R"({"mb": 0, "small": null, "mid": null, "name": "x"})"},
    };
    for (const auto& c : cases) {
        auto o = call_json(dispatcher, "test_args", Json::parse(c.args));
        if (c.expect_result) {
            ASSERT_TRUE(o.has_value()) << c.args << ": " << o.error();
            EXPECT_EQ(test::json_of(o), Json::parse(c.expect_result)) << c.args;
            continue;
        }
        ASSERT_FALSE(o.has_value()) << c.args;
        // A trailing ": " marks the expectation as a prefix. The size check then demands some
        // detail after it, so a message that stops at the colon fails.
        if (c.expect_error.ends_with(": ")) {
            EXPECT_TRUE(o.error().starts_with(c.expect_error)) << c.args << " -> " << o.error();
            EXPECT_GT(o.error().size(), c.expect_error.size()) << "detail missing: " << c.args;
        } else {
            EXPECT_EQ(o.error(), c.expect_error) << c.args;
        }
    }
}

TEST_F(DispatcherTest, BytesPayloadFailsOnFirstArgument) {
    // A bytes payload has no keys to look up, so the very first get, the one for mb, fails and
    // small, mid and name are never reached.
    auto o = call(dispatcher, "test_args", Payload::of_bytes({1, 2, 3}));
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(),
              "invalid args `mb` for command `test_args`: command test_args expected a value for key mb but the IPC "
              "call used a bytes payload");
    // A command without arguments does not care.
    EXPECT_TRUE(call(dispatcher, "cpu_count", Payload::of_bytes({1})).has_value());
}

TEST(DispatcherModes, AtOnceAnswersBeforeReturning) {
    CommandTable t;
    t.add("now_cmd", RunMode::AtOnce, [](const Args&) -> Outcome { return Answer(Json(1)); });
    Dispatcher d(t, Runtime::instance());
    // A plain bool without a lock or wait is enough, because an AtOnce body and its callback must
    // both finish before dispatch returns.
    bool answered = false;
    EXPECT_TRUE(d.dispatch("now_cmd", {}, [&](Outcome o) { answered = o.has_value(); }));
    EXPECT_TRUE(answered);
    // An unknown name is reported by the false return value alone; the callback must not run.
    EXPECT_FALSE(d.dispatch("other_cmd", {}, [](Outcome) { FAIL() << "unknown names are not answered"; }));
}

TEST(DispatcherModes, AsyncAndPoolAnswerLaterInCompletionOrder) {
    for (RunMode mode : {RunMode::Async, RunMode::Pool}) {
        // Holds slow_cmd inside its body until the test lets it go, so the order of completion is
        // fixed without relying on sleeps.
        std::latch release(1);
        CommandTable t;
        t.add("slow_cmd", mode, [&](const Args&) -> Outcome {
            release.wait();
            return Answer(Json("slow"));
        });
        t.add("fast_cmd", mode, [](const Args&) -> Outcome { return Answer(Json("fast")); });
        Dispatcher d(t, Runtime::instance());

        std::mutex m;
        std::vector<std::string> order;
        std::latch done(2);
        auto record = [&](Outcome o) {
            // The two answers may come from different threads, so order is written under m. The
            // latch is counted down after the push, so done.wait returns only once both strings
            // are stored.
            std::lock_guard lock(m);
            order.push_back(test::json_of(o).get<std::string>());
            done.count_down();
        };
        ASSERT_TRUE(d.dispatch("slow_cmd", {}, record));
        {
            // slow_cmd is still held by release, so nothing can have been recorded yet. An entry
            // here would mean the callback ran without waiting for the body.
            std::lock_guard lock(m);
            EXPECT_TRUE(order.empty()) << "answered before its body ran";
        }
        ASSERT_TRUE(d.dispatch("fast_cmd", {}, record));
        // The fast call finishes while the slow one is still blocked.
        EXPECT_TRUE(test::eventually([&] {
            std::lock_guard lock(m);
            return !order.empty();
        }));
        // Let go only after the wait above for a first answer. If a mode ran its calls one behind
        // the other, fast_cmd would be stuck behind slow_cmd and that wait would see nothing.
        release.count_down();
        done.wait();
        EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
    }
}

TEST(DispatcherModes, ManyConcurrentPoolCallsAllAnswer) {
    CommandTable t;
    t.add("sleepy_cmd", RunMode::Pool, [](const Args& a) -> Outcome {
        auto ms = TRY(a.get<std::uint32_t>("ms"));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return Answer(Json(ms));
    });
    Dispatcher d(t, Runtime::instance());
    // Run one by one, 64 sleeps of 50 ms would take 3.2 s. The test checks that every call answers
    // with success, not how long this takes.
    constexpr int N = 64;
    std::latch done(N);
    std::atomic<int> ok{0};
    for (int i = 0; i < N; ++i)
        d.invoke("sleepy_cmd", Payload::of_json(Json::parse(R"({"ms": 50})")), [&](Outcome o) {
            // Adds 1 for a success and 0 for a failure, before the latch goes down, so the total
            // is complete when done.wait returns.
            ok += o.has_value();
            done.count_down();
        });
    done.wait();
    EXPECT_EQ(ok.load(), N);
}

TEST(DispatcherModes, FailingPoolJobIsRejectedWithItsText) {
    CommandTable t;
    // Leaves the body by an exception, while plain_fail below returns its error. Both must reach
    // the caller as an Outcome without a value.
    t.add("boom_cmd", RunMode::Pool, [](const Args&) -> Outcome { throw std::runtime_error("disk on fire"); });
    t.add("fine_cmd", RunMode::Pool, [](const Args&) -> Outcome { return Answer(Json(true)); });
    t.add("plain_fail", RunMode::Pool, [](const Args&) -> Outcome { return fail("Nothing to do."); });
    Dispatcher d(t, Runtime::instance());
    auto o = call(d, "boom_cmd");
    ASSERT_FALSE(o.has_value());
    // Searched for rather than compared whole, so other words may stand around the exception text.
    // The returned error of plain_fail is compared exactly.
    EXPECT_NE(o.error().find("disk on fire"), std::string::npos) << o.error();
    // A body that threw must not stop later pool calls from being answered.
    EXPECT_TRUE(call(d, "fine_cmd").has_value());
    auto f = call(d, "plain_fail");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error(), "Nothing to do.");  // body messages travel unchanged
}

TEST_F(DispatcherTest, ScanAndCancelFlags) {
    // Start from a known value, since the flag is shared by the whole process and may still be set
    // from earlier code.
    SCAN_STOP = false;
    ASSERT_TRUE(call(dispatcher, "library_scan_stop").has_value());
    EXPECT_TRUE(SCAN_STOP.load());
    // A stop stays in force until the next begin.
    ASSERT_TRUE(call(dispatcher, "library_scan_stop").has_value());
    EXPECT_TRUE(SCAN_STOP.load());
    ASSERT_TRUE(call(dispatcher, "library_scan_begin").has_value());
    EXPECT_FALSE(SCAN_STOP.load());

    struct FlagCase {
        const char* command;
        // A reference, so the loop clears and reads the global flag itself and not a copy.
        std::atomic<bool>& flag;
    } cases[] = {{"cancel_optimize", OPTIMIZE_CANCEL}, {"cancel_dedup", DEDUP_CANCEL},
                 {"suwayomi_cancel_download", SUWA_CANCEL}};
    for (auto& c : cases) {
        c.flag = false;
        auto o = call(dispatcher, c.command);
        ASSERT_TRUE(o.has_value()) << c.command;
        EXPECT_TRUE(test::json_of(o).is_null());
        EXPECT_TRUE(c.flag.load()) << c.command;
        // Cleared again so that code running later in this process does not find a cancel request
        // waiting.
        c.flag = false;
    }
}

TEST_F(DispatcherTest, CpuCountMatchesTheSystem) {
    std::string out;
    // nproc counts the processors available to the process, which can be fewer than the machine
    // has.
    ASSERT_EQ(test::run("nproc", &out), 0);
    auto o = call(dispatcher, "cpu_count");
    ASSERT_TRUE(o.has_value());
    // stoul stops at the first character that is not a digit, so the newline printed after the
    // number does not matter.
    EXPECT_EQ(test::json_of(o).get<unsigned>(), unsigned(std::stoul(out)));
}

}  // namespace
}  // namespace kavrel
