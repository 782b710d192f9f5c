/*
 * Connects the presence commands to a background worker. Setting an activity starts the worker on
 * first use and leaves a message in its channel; the detached thread takes messages out through
 * the Mailbox interface inside run_presence and does all the socket work. The only state flowing
 * back is the CONNECTED flag, so a status query neither waits for the worker nor starts it.
 */
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "appconfig/app_config.h"
#include "appconfig/deployment.h"
#include "discord/discord.h"
#include "lib/log.h"

namespace kavrel::discord {

namespace {

std::atomic<bool> CONNECTED{false};

// The unbounded channel to the worker; the worker lives as long as the process.
class Channel : public Mailbox {
public:
    void post(Msg msg) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(msg));
        }
        // Notified after the lock is released, so the woken worker does not run straight into a
        // held mutex.
        cv_.notify_one();
    }
    Clock::time_point now() override { return Clock::now(); }
    Wake wait_until(Clock::time_point deadline) override {
        std::unique_lock lock(mutex_);
        // The condition catches messages posted before the wait began and ignores spurious
        // wake-ups. A queued message wins even over a deadline already past. This mailbox never
        // reports Closed.
        if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return TimedOut{};
        Msg msg = std::move(queue_.front());
        queue_.pop_front();
        return msg;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Msg> queue_;
};

// The mutex covers both starting the worker and posting, so simultaneous first calls start one
// thread and share its channel.
struct Worker {
    std::mutex mutex;
    std::shared_ptr<Channel> channel;
};

Worker& worker() {
    static Worker w;
    return w;
}

std::shared_ptr<Channel> start_worker(const std::string& client_id) {
    auto channel = std::make_shared<Channel>();
    try {
        // The thread holds its own reference to the channel and its own copy of the id, since it
        // outlives this call.
        std::thread([channel, client_id] {
            pthread_setname_np(pthread_self(), "discord-presence");
            run_presence(*channel, [client_id] { return connect_discord(client_id); }, std::int64_t(::getpid()),
                         [](bool on) { CONNECTED = on; });
        }).detach();
    } catch (const std::system_error& e) {
        log_warn("discord", std::string("discord presence: could not start the worker: ") + e.what());
        // Null leaves the worker unset: the activity at hand is dropped, and the next call tries
        // to start the thread again.
        return nullptr;
    }
    return channel;
}

}  // namespace

std::string discord_application_id() { return deployment().discord_application_id; }

void discord_presence_set(std::optional<Json> activity) {
    std::string id = discord_application_id();
    // An unconfigured build never talks to Discord.
    if (id.empty()) return;
    auto& w = worker();
    std::lock_guard lock(w.mutex);
    if (!w.channel) w.channel = start_worker(id);
    if (w.channel) w.channel->post(std::move(activity));
}

PresenceStatus discord_presence_status() { return PresenceStatus{!discord_application_id().empty(), CONNECTED.load()}; }

void register_discord_commands(CommandTable& table) {
    table.add("discord_presence_set", RunMode::AtOnce, [](const Args& a) -> Outcome {
        const Json& args = a.json();
        std::optional<Json> activity;
        // Arguments that are no object, a missing "activity" and an explicit null all leave this
        // empty, which clears the presence.
        if (args.is_object())
            if (auto it = args.find("activity"); it != args.end() && !it->is_null()) activity = *it;
        discord_presence_set(std::move(activity));
        // Answers once the message is queued; whether Discord received it shows only in the
        // status.
        return Answer(Json(nullptr));
    });
    table.add("discord_presence_status", RunMode::AtOnce,
              [](const Args&) -> Outcome { return Answer(Json(discord_presence_status())); });
}

}  // namespace kavrel::discord
