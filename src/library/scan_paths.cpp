/*
 * Scans a given list of folders in parallel and reports while it works. Each worker scans one
 * folder, counts it, sends a progress event, stores the record in the shared result list and
 * passes it to a batch that sends records on in groups. When the parallel loop has ended, the
 * calling thread sends the remaining records and a closing progress event, then returns the
 * results. The counter is atomic, and the results and the batch each have their own mutex.
 */
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "lib/cancel_flags.h"
#include "lib/dispatcher_commands.h"
#include "lib/event_sink.h"
#include "library/scan_record.h"
#include "lib/foreground.h"

namespace kavrel::library {

namespace {

constexpr unsigned MAX_SCAN_THREADS = 4;
constexpr std::size_t BATCH_RECORDS = 25;
constexpr std::chrono::milliseconds BATCH_AGE{400};

using TimePoint = std::chrono::steady_clock::time_point;

// Records waiting to be sent; flushed at 25 records or once 400 ms have passed since the last flush
// (the age is looked at only when a record arrives).
class PendingBatch {
public:
    explicit PendingBatch(TimePoint start) : last_flush_(start) {}

    std::vector<ScannedSeries> add(ScannedSeries record, TimePoint now) {
        // The due records are handed back, not sent from here, so the event goes out after this
        // lock is released.
        std::lock_guard lock(mu_);
        items_.push_back(std::move(record));
        if (items_.size() < BATCH_RECORDS && now - last_flush_ < BATCH_AGE) return {};
        last_flush_ = now;
        return std::exchange(items_, {});
    }

    std::vector<ScannedSeries> take_all() {
        std::lock_guard lock(mu_);
        return std::exchange(items_, {});
    }

private:
    std::mutex mu_;
    std::vector<ScannedSeries> items_;
    TimePoint last_flush_;
};

void emit_progress(const std::string& root, std::size_t done, std::size_t total, std::string label) {
    emit_event("scan:progress", Json(ScanProgress{root, done, total, std::move(label)}));
}

void emit_batch(const std::string& root, std::vector<ScannedSeries> items) {
    if (!items.empty()) emit_event("scan:batch", Json(ScanBatch{root, std::move(items)}));
}

}  // namespace

// Zero CPUs gives 1 thread, 2 gives 2 and 16 gives 4.
unsigned scan_threads_for(unsigned cpus) { return std::clamp(cpus, 1u, MAX_SCAN_THREADS); }

Result<std::vector<ScannedSeries>> scan_paths_blocking(const std::string& root, const std::vector<std::string>& paths,
                                                       bool shallow, const ScanClock& clock) {
    const ScanClock now = clock ? clock : ScanClock([] { return std::chrono::steady_clock::now(); });
    PendingBatch batch(now());
    const std::size_t total = paths.size();
    std::atomic<std::size_t> done{0};
    std::mutex results_mu;
    std::vector<ScannedSeries> results;

    // A pool of its own for this call, dropped when the call ends.
    tbb::task_arena arena(int(scan_threads_for(cpu_count())));
    try {
        // Sets the arena up now, so that an exception while doing so becomes a failed result.
        arena.initialize();
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    auto scan_one = [&](const std::string& path) {
        // After a stop, the folders not yet begun return here without being counted; those already
        // under way still finish and are reported.
        if (SCAN_STOP.load(std::memory_order_relaxed)) return;
        yield_to_foreground();
        std::string label = last_component_text(path);
        // A path that is not a folder yields no record but still counts.
        auto record = scan_folder(path, shallow).value_or(std::nullopt);
        // fetch_add returns the old value, so adding 1 gives each folder its own count: with three
        // folders, 1, 2 and 3, whichever threads they run on.
        const std::size_t now_done = done.fetch_add(1) + 1;
        emit_progress(root, now_done, total, std::move(label));
        if (!record) return;
        {
            // Copied, because the batch below takes the original by move. Records land in order of
            // completion, not in the order of the paths.
            std::lock_guard lock(results_mu);
            results.push_back(*record);
        }
        emit_batch(root, batch.add(std::move(*record), now()));
    };

    arena.execute([&] {
        // Grain size 1 with the simple partitioner splits the range down to single paths, so a
        // slow folder does not hold up others in the same chunk.
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, total, 1),
            [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i) scan_one(paths[i]);
            },
            tbb::simple_partitioner());
    });

    // No worker is left by now. With 60 records and flushes only at 25 and 50, this sends the last
    // 10.
    emit_batch(root, batch.take_all());
    emit_progress(root, total, total, "");
    return results;
}

}  // namespace kavrel::library
