/*
 * Connects the scan commands to the scan functions. Each handler runs in Pool mode, reads its
 * arguments first and returns early through TRY when one fails, so no scan starts on bad input.
 */
#include "lib/event_sink.h"
#include "library/scan.h"

namespace kavrel::library {

void register_scan_commands(CommandTable& table) {
    table.add("scan_library", RunMode::Pool, [](const Args& a) -> Outcome {
        auto root = TRY(a.get<std::string>("root"));
        // The callback borrows root, which outlives it because the scan finishes inside this call.
        return answer(scan_library_impl(root, [&root](std::size_t done, std::size_t total, const std::string& label) {
            emit_event("scan:progress", Json(ScanProgress{root, done, total, label}));
        }));
    });
    table.add("scan_library_stat", RunMode::Pool, [](const Args& a) -> Outcome {
        auto root = TRY(a.get<std::string>("root"));
        auto only = TRY(a.opt<std::vector<std::string>>("only"));
        return answer(scan_library_stat_blocking(root, only));
    });
    table.add("scan_series", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto record = TRY(scan_series_impl(path));
        // A folder without a record is a successful null answer, not an error.
        return Answer(record ? Json(*record) : Json(nullptr));
    });
    auto paths_command = [&](const char* name, bool shallow) {
        // The handler outlives this function, so it copies shallow instead of referring to it.
        table.add(name, RunMode::Pool, [shallow](const Args& a) -> Outcome {
            auto root = TRY(a.get<std::string>("root"));
            auto paths = TRY(a.get<std::vector<std::string>>("paths"));
            return answer(scan_paths_blocking(root, paths, shallow));
        });
    };
    paths_command("scan_series_paths", false);
    paths_command("scan_series_paths_shallow", true);
}

}  // namespace kavrel::library
