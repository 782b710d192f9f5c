/*
 * Connects the organizer to the command table. Each handler reads its arguments by name, parses
 * the format where one is needed, and hands over to the function that does the work, whose result
 * or error becomes the answer. All five run in pool mode, and the two packing commands report
 * through the same progress event.
 */
#include "lib/event_sink.h"
#include "organize/organize.h"

namespace kavrel::organize {

namespace {

// A bare label "01" goes out as "VOL.01".
void emit_progress(std::uint64_t done, std::uint64_t total, const std::string& label) {
    emit_event("organize:progress", Json(OrganizeProgress{done, total, "VOL." + label}));
}

}  // namespace

void register_organize_commands(CommandTable& table) {
    table.add("organize_candidates", RunMode::Pool, [](const Args& a) -> Outcome {
        auto root = TRY(a.get<std::string>("root"));
        return answer(organize_candidates_for(root));
    });
    table.add("organize_series", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto per_volume = TRY(a.get<std::uint64_t>("perVolume"));
        auto format_text = TRY(a.get<std::string>("format"));
        auto name_template = TRY(a.opt<std::string>("nameTemplate"));
        // The format is parsed before packing starts, so an unsupported one fails before any
        // output folder is created.
        auto format = TRY(OutputFormat::parse(format_text));
        // A perVolume of 0 is packed as 1 chapter per volume.
        return answer(pack_volumes(path, per_volume, format, name_template, emit_progress));
    });
    table.add("organize_by_plan", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto plan = TRY(read_plan(a, "plan"));
        auto format_text = TRY(a.get<std::string>("format"));
        auto name_template = TRY(a.opt<std::string>("nameTemplate"));
        auto format = TRY(OutputFormat::parse(format_text));
        // The two false values send volumes to the "volumes {format}" folder and let an existing
        // file name stop the run instead of being numbered "(2)".
        return answer(pack_by_plan(path, plan, format, name_template, false, false, emit_progress));
    });
    table.add("plan_completeness", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto plan = TRY(read_plan(a, "plan"));
        return answer(plan_completeness_blocking(path, plan));
    });
    table.add("undo_organize", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto files = TRY(a.get<std::vector<std::string>>("files"));
        return answer(undo_organize_blocking(path, files));
    });
}

}  // namespace kavrel::organize
