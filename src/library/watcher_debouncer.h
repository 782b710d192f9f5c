#pragma once
// Holds raw changes back until they settle: an event is handed on once nothing new happened to
// its paths for the timeout. Every tick, the events that settled by then (with those that came
// within a tick of them) go out as one batch, on the debouncer's own thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "library/watcher_event.h"

namespace kavrel::library {

class Debouncer {
public:
    using Handler = std::function<void(std::vector<FsEvent>)>;
    using Clock = std::chrono::steady_clock;

    // The tick defaults to a quarter of the timeout.
    Debouncer(Clock::duration timeout, Handler handler);
    Debouncer(Clock::duration timeout, Clock::duration tick, Handler handler);
    ~Debouncer();  // pending events are dropped

    void add(FsEvent event);

    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

private:
    struct Pending {
        FsEvent event;
        Clock::time_point last;
    };

    void run();

    const Clock::duration timeout_;
    const Clock::duration tick_;
    Handler handler_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::uint64_t next_seq_ = 0;
    std::map<std::uint64_t, Pending> pending_;                       // by arrival
    std::map<std::vector<std::filesystem::path>, std::uint64_t> by_paths_;  // repeated changes of the same paths
    std::thread thread_;
};

}  // namespace kavrel::library
