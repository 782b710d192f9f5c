#include "library/watcher_debouncer.h"

#include <algorithm>

namespace kavrel::library {

Debouncer::Debouncer(Clock::duration timeout, Handler handler) : Debouncer(timeout, timeout / 4, std::move(handler)) {}

Debouncer::Debouncer(Clock::duration timeout, Clock::duration tick, Handler handler)
    : timeout_(timeout), tick_(tick), handler_(std::move(handler)), thread_([this] { run(); }) {}

Debouncer::~Debouncer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Debouncer::add(FsEvent event) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    // A file written in many steps is one change: the first event stays, its clock restarts.
    if (auto it = by_paths_.find(event.paths); it != by_paths_.end()) {
        pending_.at(it->second).last = now;
    } else {
        const auto seq = next_seq_++;
        by_paths_.emplace(event.paths, seq);
        pending_.emplace(seq, Pending{std::move(event), now});
    }
    cv_.notify_all();
}

void Debouncer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Idle until something is pending, then look every tick.
        cv_.wait(lock, [this] { return stop_ || !pending_.empty(); });
        if (stop_) return;
        if (cv_.wait_for(lock, tick_, [this] { return stop_; })) return;

        const auto now = Clock::now();
        const bool any_settled = std::any_of(pending_.begin(), pending_.end(),
                                             [&](const auto& p) { return now - p.second.last >= timeout_; });
        if (!any_settled) continue;
        // Events that came within one tick of a settled one go with it: a burst shorter than a
        // tick is one batch, however it falls between two looks.
        std::vector<FsEvent> batch;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (now - it->second.last >= timeout_ - tick_) {
                by_paths_.erase(it->second.event.paths);
                batch.push_back(std::move(it->second.event));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        if (batch.empty()) continue;
        lock.unlock();
        handler_(std::move(batch));
        lock.lock();
    }
}

}  // namespace kavrel::library
