/*
 * Keeps the Discord client showing the latest activity taken from a mailbox, over a link it opens
 * when needed and reopens after a loss. Messages change the desired state alone; sending happens
 * when a wait ends without a message, so a burst collapses into its last value. Three times,
 * next_send, next_connect and refresh, decide how long to wait, and pending says whether something
 * is still unsent. The loop runs on the caller's thread until the mailbox closes.
 */
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "discord/discord.h"
#include "lib/log.h"
#include "lib/log_info.h"

namespace kavrel::discord {

namespace {

using namespace std::chrono_literals;

constexpr auto DEBOUNCE = 50ms;
constexpr auto SPACING = 4s;
constexpr auto REFRESH = 60s;
constexpr auto RETRY = 15s;
constexpr auto AFTER_LOSS = 2s;

constexpr std::string_view TARGET = "discord";

// Rebuilds objects with sorted keys at every depth, so member order does not affect a comparison;
// array order still counts. {"b":1,"a":2} equals {"a":2,"b":1}, but [1,2] differs from [2,1].
Json key_sorted(const Json& v) {
    if (v.is_array()) {
        Json out = Json::array();
        for (const Json& e : v) out.push_back(key_sorted(e));
        return out;
    }
    if (!v.is_object()) return v;
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    std::ranges::sort(keys);
    Json out = Json::object();
    for (const auto& k : keys) out[k] = key_sorted(v.at(k));
    return out;
}

}  // namespace

bool same_json(const Json& a, const Json& b) { return key_sorted(a) == key_sorted(b); }

void run_presence(Mailbox& mailbox, const Connector& connect, std::int64_t pid, const std::function<void(bool)>& connected) {
    const Clock::time_point start = mailbox.now();
    std::optional<Json> desired;
    std::unique_ptr<Link> link;
    std::uint64_t counter = 0;
    Clock::time_point next_send = start, next_connect = start, refresh = start + REFRESH;
    bool pending = false;

    while (true) {
        Clock::time_point now = mailbox.now();
        // After a send at 0s, next_send is 4s: a message at 1s waits until 4s, one at 3.98s until
        // 4.03s because of the debounce. Without a link the reconnect time counts as well.
        Clock::time_point deadline = !pending ? refresh : link ? next_send : std::max(next_send, next_connect);
        // A burst is answered once it has been quiet for the debounce time.
        deadline = std::max(deadline, now + DEBOUNCE);
        Wake wake = mailbox.wait_until(deadline);
        if (std::holds_alternative<Closed>(wake)) return;
        if (auto* msg = std::get_if<Msg>(&wake)) {
            if (*msg) {
                if (desired && same_json(*desired, **msg)) continue;
                desired = std::move(*msg);
            } else {
                if (!desired) continue;
                desired.reset();
            }
            pending = true;
            continue;
        }

        now = mailbox.now();
        if (!pending) {
            if (now < refresh) continue;
            // Moved on even when there is nothing to show; otherwise the passed time would wake
            // the loop every 50ms.
            refresh = now + REFRESH;
            if (!desired) continue;
        }
        if (now < next_send) {
            pending = true;
            continue;
        }
        if (!link) {
            // With no link there is nothing to clear, so no connection is opened for it.
            if (!desired) {
                pending = false;
                continue;
            }
            if (now < next_connect) {
                pending = true;
                continue;
            }
            auto opened = connect();
            if (!opened) {
                log_info(TARGET, fmt::format("discord presence: {}", opened.error()));
                next_connect = now + RETRY;
                pending = true;
                continue;
            }
            link = std::move(*opened);
            counter = 1;
        } else {
            ++counter;
        }

        Json payload = {{"cmd", "SET_ACTIVITY"},
                        {"args", {{"pid", pid}, {"activity", desired ? *desired : Json(nullptr)}}},
                        {"nonce", fmt::format("kavrel-{}", counter)}};
        Result<Frame> answer = [&]() -> Result<Frame> {
            TRY(link->write(OP_FRAME, payload));
            Frame frame = TRY(link->read());
            if (frame.opcode == OP_CLOSE) return fail("Discord closed the connection");
            return frame;
        }();
        if (!answer) {
            log_info(TARGET, fmt::format("discord presence: connection lost ({})", answer.error()));
            link.reset();
            next_connect = now + AFTER_LOSS;
            connected(false);
            pending = true;
            continue;
        }
        if (is_error_event(answer->payload))
            log_warn(TARGET, fmt::format("discord presence rejected: {}", answer->payload.dump()));
        // Counted from before the exchange. A rejected activity also ends here and is not retried
        // until the refresh or a new message.
        next_send = now + SPACING;
        refresh = now + REFRESH;
        pending = false;
        connected(true);
    }
}

}  // namespace kavrel::discord
