/*
 * Limits how many thumbnails are made at once: a Permit waits until the shared count is below
 * max_makers and raises it, and its destructor lowers it and wakes one waiter.
 */
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "lib/dispatcher_commands.h"

#include "reader/thumbs.h"

namespace kavrel::thumbs {

namespace {
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned count = 0;
};
Gate& gate() {
    // Never destroyed, so a Permit released during process exit still finds its mutex.
    static Gate* g = new Gate();
    return *g;
}
}  // namespace

unsigned max_makers() { return std::max(MIN_MAKERS, cpu_count()); }

Permit::Permit() {
    const unsigned width = max_makers();
    auto& g = gate();
    std::unique_lock lock(g.mutex);
    g.cv.wait(lock, [&] { return g.count < width; });
    ++g.count;
}

Permit::~Permit() {
    auto& g = gate();
    {
        std::lock_guard lock(g.mutex);
        if (g.count > 0) --g.count;
    }
    g.cv.notify_one();
}

}  // namespace kavrel::thumbs
