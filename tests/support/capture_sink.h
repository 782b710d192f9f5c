/*
 * Keeps events in arrival order in one list that a single mutex guards. emit may run on any thread
 * and wakes waiting tests, while the readers hand out copies that stay valid as more events
 * arrive.
 */
#pragma once
// An event sink for in-process tests: records every event.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lib/event_sink.h"
#include "support/eventually.h"

namespace kavrel::test {

class CaptureSink : public EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    void emit(std::string_view name, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload});
        cv_.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::vector<Event> named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }

    // Waits until at least `count` events of that name arrived.
    bool wait_count(std::string_view name, std::size_t count,
                    std::chrono::milliseconds timeout = HANG_GUARD) {
        std::unique_lock lock(mutex_);
        // The lock is released while waiting, and the whole list is counted again on each wake.
        // Events that came before the call count too; on timeout the result is false.
        return cv_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& e : events_) n += e.name == name;
            return n >= count;
        });
    }

    // Later waits count from zero again, so clear before the action whose events are awaited.
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    // Mutable because the const readers must lock it too.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

}  // namespace kavrel::test
