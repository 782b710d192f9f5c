/*
 * Holds the process-wide state of page edits: a replaceable millisecond clock, the recursive edit
 * lock, and the epoch, which moves on in memory first and is then stored on disk.
 */
#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "lib/atomic_write.h"
#include "lib/log.h"
#include "page_edit/page_edit.h"

namespace kavrel::page_edit {

namespace {
struct ClockCell {
    std::mutex mutex;
    std::function<std::uint64_t()> clock;
};
ClockCell& clock_cell() {
    // Never freed, so it stays usable while other statics are destroyed at exit.
    static ClockCell* c = new ClockCell();
    return *c;
}
}  // namespace

void set_clock(std::function<std::uint64_t()> clock) {
    auto& c = clock_cell();
    std::lock_guard lock(c.mutex);
    c.clock = std::move(clock);
}

std::uint64_t now_ms() {
    {
        auto& c = clock_cell();
        std::lock_guard lock(c.mutex);
        // The clock runs with the mutex held, so it must not call now_ms or set_clock itself.
        if (c.clock) return c.clock();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms > 0 ? std::uint64_t(ms) : 0;
}

std::recursive_mutex& edit_lock() {
    static std::recursive_mutex* m = new std::recursive_mutex();
    return *m;
}

void bump_epoch() {
    // One writer at a time, so the file ends with the newest value.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::uint64_t next = next_epoch(EDIT_EPOCH.load(), now_ms());
    EDIT_EPOCH.store(next);
    // From here on failures leave the new value in memory; a failed write is just logged.
    auto dir = edits_dir();
    if (!dir) return;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (auto st = write_file_atomic(*dir / "epoch", *dir / "epoch.tmp", fmt::format("{}", next)); !st)
        log_warn("page_edit", fmt::format("cannot store the edit epoch: {}", st.error()));
}

}  // namespace kavrel::page_edit
