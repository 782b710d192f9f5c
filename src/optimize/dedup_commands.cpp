/*
 * Registers the commands that scan a series for duplicate pages, delete picked copies and preview
 * one page. Each handler reads its arguments through TRY, so a bad one ends the command before any
 * work starts, then passes them to one worker function and wraps what it returns. Scan progress
 * travels separately, as events sent while the scan runs.
 */
#include "lib/cancel_flags.h"
#include "lib/dispatcher_commands.h"
#include "lib/event_sink.h"
#include "optimize/dedup.h"

namespace kavrel::optimize {

void register_dedup_commands(CommandTable& table) {
    table.add(
        "scan_series_duplicates", RunMode::Pool,
        [](const Args& a) -> Outcome {
            auto path = TRY(a.get<std::string>("path"));
            auto exact = TRY(a.get<bool>("exact"));
            auto similar = TRY(a.get<bool>("similar"));
            auto threshold = TRY(a.get<std::uint32_t>("threshold"));
            auto threads = TRY(a.opt<std::uint64_t>("threads"));
            auto progress = [](std::uint64_t done, std::uint64_t total, const std::string& label) {
                emit_event("dedup:progress", Json(DedupProgress{done, total, label}));
            };
            return answer(scan_series_duplicates(progress, path, exact, similar, threshold, threads, cpu_count()));
        },
        // A cancel sent before this scan was queued is meant for an earlier one.
        [] { DEDUP_CANCEL.store(false); });
    table.add("delete_duplicate_pages", RunMode::Pool, [](const Args& a) -> Outcome {
        auto selections = TRY(a.get<std::vector<PageSel>>("selections"));
        // The deletion returns a plain record, wrapped here because it has no error of its own;
        // trouble with single pages shows only in its skipped count and warnings.
        return answer(Result<DeleteDuplicatesResult>(delete_duplicate_pages_impl(selections)));
    });
    table.add("dedup_page_image", RunMode::Pool, [](const Args& a) -> Outcome {
        auto chapter_path = TRY(a.get<std::string>("chapterPath"));
        auto entry = TRY(a.get<std::string>("entry"));
        auto in_archive = TRY(a.get<bool>("inArchive"));
        return answer(dedup_page_image_impl(chapter_path, entry, in_archive));
    });
}

}  // namespace kavrel::optimize
