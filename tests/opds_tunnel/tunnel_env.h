/*
 * Builds request frames, records the agent's retry waits and gives in-process tunnel tests a known
 * starting state. The retry clock and the extra CA are process-wide, so the fixture resets both
 * before a test and stops the tunnel and the catalogue after it. A test that needs a recorded or
 * shortened wait creates the clock object in its body, after SetUp has cleared the hook.
 */
#pragma once
// Shared set-up of the tunnel tests: a clean tunnel state around each test, and request frames.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "opds/opds.h"
#include "opds_tunnel/opds_tunnel.h"
#include "opds_tunnel/relay_fixture.h"

namespace kavrel::opds_tunnel::test {

// Extra members are written last, so one named t, id or path replaces the default.
inline Json req_frame(const std::string& id, const std::string& path, Json extra = Json::object()) {
    Json f{{"t", "req"}, {"id", id}, {"path", path}};
    for (auto it = extra.begin(); it != extra.end(); ++it) f[it.key()] = it.value();
    return f;
}

// Records the waits the agent schedules; each lasts `real` (the scheduled time when unset).
class RecordingClock {
public:
    explicit RecordingClock(std::optional<std::chrono::milliseconds> real = std::nullopt) : state_(std::make_shared<State>()) {
        // The hook shares ownership of the state, so a copy of it still held by the agent stays
        // valid after this object is gone.
        set_test_retry_clock([state = state_, real](std::uint64_t ms) {
            std::lock_guard lock(state->mutex);
            state->waits.push_back(ms);
            return real.value_or(std::chrono::milliseconds(ms));
        });
    }
    ~RecordingClock() { set_test_retry_clock({}); }
    std::vector<std::uint64_t> waits() const {
        std::lock_guard lock(state_->mutex);
        return state_->waits;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::uint64_t> waits;
    };
    std::shared_ptr<State> state_;
};

class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_test_retry_clock({});
        trust_extra_ca(std::nullopt);
    }
    void TearDown() override {
        (void)opds_tunnel_stop();
        (void)opds::opds_stop();
        trust_extra_ca(std::nullopt);
    }

    static void start(const FakeRelay& relay, std::uint16_t port, const std::string& user = "",
                      const std::string& password = "") {
        // Opens are counted before the start, so a second start on the same relay waits for a new
        // connection and not an earlier one.
        const auto opens = relay.count([](const Json& e) { return e["ev"] == "open"; });
        auto s = opds_tunnel_start("tok", relay.url(), port, user, password);
        ASSERT_TRUE(s) << s.error();
        ASSERT_TRUE(relay.wait_opens(opens + 1));
    }
};

}  // namespace kavrel::opds_tunnel::test
