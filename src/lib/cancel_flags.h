#pragma once
// Process-wide stop flags of the long jobs, polled between items.
#include <atomic>

namespace kavrel {

// Set by library_scan_stop, cleared by library_scan_begin; the scans never clear it themselves.
inline constinit std::atomic<bool> SCAN_STOP{false};
// Cleared by the job that uses them when it starts, set by their cancel commands.
inline constinit std::atomic<bool> OPTIMIZE_CANCEL{false};
inline constinit std::atomic<bool> DEDUP_CANCEL{false};
inline constinit std::atomic<bool> SUWA_CANCEL{false};

}  // namespace kavrel
