/*
 * Connects the optimizer to the command table. Each handler runs in the pool, unpacks its
 * arguments by key and hands the work to one function, whose result it wraps with answer(). Only
 * optimize_images reports progress while it runs, and only it clears the shared cancel flag that
 * the run polls as it goes.
 */
#include "lib/cancel_flags.h"
#include "lib/event_sink.h"
#include "optimize/optimize.h"

namespace kavrel::optimize {

namespace {

// Called from several workers at once during a run. The count is taken before the call, so events
// can arrive out of order, 8 before 7.
void emit_progress(std::uint64_t done, std::uint64_t total, const std::string& label) {
    emit_event("optimize:progress", Json(OptimizeProgress{done, total, label}));
}

}  // namespace

void register_optimize_commands(CommandTable& table) {
    table.add(
        "optimize_images", RunMode::Pool,
        [](const Args& a) -> Outcome {
            OptimizeRequest r;
            r.path = TRY(a.get<std::string>("path"));
            r.format = TRY(a.get<std::string>("format"));
            r.max_width = TRY(a.get<std::uint32_t>("maxWidth"));
            r.max_height = TRY(a.get<std::uint32_t>("maxHeight"));
            // Whatever fits a byte is accepted here; the run clamps it to 1 to 100, so 0 becomes
            // 1.
            r.quality = TRY(a.get<std::uint8_t>("quality"));
            r.grayscale = TRY(a.get_or<bool>("grayscale", false));
            // 0 means one worker fewer than the CPUs; larger requests are capped at that same
            // number, with at least one.
            r.threads = TRY(a.get<std::uint64_t>("threads"));
            // Absent and empty both select everything.
            r.only = TRY(a.opt<std::vector<std::string>>("only"));
            return answer(optimize_images_impl(emit_progress, r));
        },
        // A cancel sent before this run was queued is meant for an earlier one.
        [] { OPTIMIZE_CANCEL.store(false); });
    table.add("optimize_units", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(optimize_units(path));
    });
    table.add("optimize_target", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(Result<OptimizeTarget>(optimize_target_blocking(path)));
    });
    table.add("analyze_images", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(analyze_images_impl(path));
    });
    table.add("preview_optimization", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto format = TRY(a.get<std::string>("format"));
        auto max_width = TRY(a.get<std::uint32_t>("maxWidth"));
        auto max_height = TRY(a.get<std::uint32_t>("maxHeight"));
        auto quality = TRY(a.get<std::uint8_t>("quality"));
        auto grayscale = TRY(a.get_or<bool>("grayscale", false));
        return answer(preview_optimization_impl(path, format, max_width, max_height, quality, grayscale));
    });
    table.add("undo_optimize", RunMode::Pool, [](const Args& a) -> Outcome {
        auto dir = TRY(a.get<std::string>("outputDir"));
        return answer(undo_optimize_blocking(dir));
    });
}

}  // namespace kavrel::optimize
