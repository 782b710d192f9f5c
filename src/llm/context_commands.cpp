// The series-notes commands. Only clearing drops the series' cached page translations (first,
// whatever the outcome); editing notes or suggestions leaves cached pages alone.
#include <fmt/format.h>

#include "llm/context.h"
#include "translate/page_cache.h"

namespace kavrel::llm {

void register_context_commands(CommandTable& table) {
    table.add("translation_context", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series = TRY(a.get<std::string>("series"));
        return Answer(Json(load(series)));
    });
    table.add("save_translation_context", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series = TRY(a.get<std::string>("series"));
        auto summary = TRY(a.get<std::string>("summary"));
        auto raw = TRY(a.get<Json>("characters"));
        auto notes = TRY(a.get<std::string>("notes"));
        auto characters = parse_characters(raw);
        if (!characters)
            return fail(fmt::format("invalid args `characters` for command `{}`: {}", a.command(), characters.error()));
        return answer(save_notes(series, std::move(summary), *characters, std::move(notes)));
    });
    table.add("clear_translation_context", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series = TRY(a.get<std::string>("series"));
        translate::forget(series);
        return answer(clear(series));
    });
    table.add("resolve_translation_suggestion", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series = TRY(a.get<std::string>("series"));
        auto from = TRY(a.get<std::string>("from"));
        return answer(resolve_suggestion(series, from));
    });
    // The settings live in the front end; the row only has to exist.
    table.add("open_translation_settings", RunMode::AtOnce, [](const Args&) -> Outcome { return Answer(Json(nullptr)); });
}

}  // namespace kavrel::llm
