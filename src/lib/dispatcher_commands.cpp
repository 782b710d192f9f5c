/*
 * Registers small commands that run inside the dispatching call itself: they store to a shared
 * atomic flag or count processors, so a stop request does not wait behind queued work.
 */
#include "lib/dispatcher_commands.h"

#include <sched.h>

#include <thread>

#include "lib/cancel_flags.h"

namespace kavrel {

unsigned cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask comes first: a process pinned to 2 of 16 processors gets 2, where
    // hardware_concurrency may say 16.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown.
    return n > 0 ? n : 1;
}

void register_dispatcher_commands(CommandTable& table) {
    auto flag_command = [&](const char* name, std::atomic<bool>& flag, bool value) {
        // The stored handler keeps a reference to the flag but a copy of `value`, so the flag must
        // outlive the table.
        table.add(name, RunMode::AtOnce, [&flag, value](const Args&) -> Outcome {
            flag.store(value);
            return Answer(Json(nullptr));
        });
    };
    flag_command("library_scan_begin", SCAN_STOP, false);
    flag_command("library_scan_stop", SCAN_STOP, true);
    flag_command("cancel_optimize", OPTIMIZE_CANCEL, true);
    flag_command("cancel_dedup", DEDUP_CANCEL, true);
    flag_command("suwayomi_cancel_download", SUWA_CANCEL, true);
    table.add("cpu_count", RunMode::AtOnce, [](const Args&) -> Outcome { return Answer(Json(cpu_count())); });
}

}  // namespace kavrel
