#pragma once
// Scanning library roots and series folders into series records for the library view, with
// progress and batch events, and the change stats by which the front end finds changed series.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::library {

struct ScannedSeries {
    std::string id;  // slug of the folder name; unique within a whole-root scan
    std::string title;
    std::string path;
    std::size_t chapters = 0;
    std::uint32_t vols = 0;
    bool volume_archives = false;
    bool volumes_estimated = false;
    std::vector<std::string> organized_formats;
    bool chapters_pending = false;  // a shallow scan passed over ZIP archives that may hold more chapters
    std::uint64_t mtime = 0;
    std::uint64_t entries = 0;
};
KAVREL_JSON_RECORD(ScannedSeries, id, title, path, chapters, vols, volume_archives, volumes_estimated,
                                   organized_formats, chapters_pending, mtime, entries)

struct SeriesStat {
    std::string path;
    std::uint64_t mtime = 0;
    std::uint64_t entries = 0;
};
KAVREL_JSON_RECORD(SeriesStat, path, mtime, entries)

struct ScanProgress {
    std::string root;
    std::size_t done = 0;
    std::size_t total = 0;
    std::string label;
};
KAVREL_JSON_RECORD(ScanProgress, root, done, total, label)

struct ScanBatch {
    std::string root;
    std::vector<ScannedSeries> items;
};
KAVREL_JSON_RECORD(ScanBatch, root, items)

// The record of one series folder, or none when the folder is hidden or holds no chapters;
// "Not a folder: {}" when the path is not a folder.
Result<std::optional<ScannedSeries>> scan_series_impl(const std::string& path);

using ScanProgressFn = std::function<void(std::size_t done, std::size_t total, const std::string& label)>;
// Every visible sub-folder of the root, one after the other, in title order with unique ids.
Result<std::vector<ScannedSeries>> scan_library_impl(const std::string& root, const ScanProgressFn& progress);

// Threads of one path scan: the processors, at most four.
unsigned scan_threads_for(unsigned cpus);

using ScanClock = std::function<std::chrono::steady_clock::time_point()>;
// Scans the folders in parallel, emitting "scan:progress" per folder and "scan:batch" at 25 records
// or 400 ms; stops early when SCAN_STOP is set. Records come back in the order the folders finished.
// `shallow`: archives are not opened; series that may hold more chapters are marked pending.
Result<std::vector<ScannedSeries>> scan_paths_blocking(const std::string& root, const std::vector<std::string>& paths,
                                                       bool shallow, const ScanClock& clock = {});

// The directory signature of every series folder of the root (or of the named ones).
Result<std::vector<SeriesStat>> scan_library_stat_blocking(const std::string& root,
                                                           const std::optional<std::vector<std::string>>& only);

// scan_library, scan_library_stat, scan_series, scan_series_paths, scan_series_paths_shallow
void register_scan_commands(CommandTable& table);

}  // namespace kavrel::library
