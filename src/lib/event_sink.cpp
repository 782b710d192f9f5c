/*
 * Keeps the one process-wide sink behind a mutex and passes events to it.
 */
#include "lib/event_sink.h"

#include <mutex>

namespace kavrel {

namespace {
struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<EventSink> sink;
};
SinkSlot& slot() {
    static SinkSlot* s = new SinkSlot();  // outlives every thread that may still emit at exit
    return *s;
}
}  // namespace

void set_event_sink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(slot().mutex);
    slot().sink = std::move(sink);
}

void emit_event(std::string_view name, const Json& payload) {
    std::shared_ptr<EventSink> sink;
    {
        // Only the pointer is copied under the lock. The sink then runs unlocked, so it may itself
        // call back here, and the copy keeps a replaced sink alive until its emit returns.
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    if (sink) sink->emit(name, payload);
}

}  // namespace kavrel
