// The seven history commands. The clearing and editing ones drop the cached page translations
// before touching the files, whatever the outcome, so the next request never serves a page the
// history no longer backs.
#include "history/history.h"
#include "translate/page_cache.h"

namespace kavrel::history {

namespace {
// Wraps a plain return value in a successful Result, so that it takes the same answer() path as
// the commands that can fail.
template <class T>
Outcome value(T v) {
    return answer(Result<T>(std::move(v)));
}
}  // namespace

// The functions called here take FILES() themselves, and it is not recursive, so a handler must
// not lock it first.
void register_history_commands(CommandTable& table) {
    table.add("translation_history_list", RunMode::Pool, [](const Args&) -> Outcome { return value(list()); });
    table.add("translation_history_total", RunMode::Pool, [](const Args&) -> Outcome { return value(total()); });
    // The spelled-out Outcome return type gives the early return of TRY and the final answer one
    // common type.
    table.add("translation_history_stats", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series = TRY(a.get<std::string>("series"));
        return value(stats(series));
    });
    table.add("translation_history_detail", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series = TRY(a.get<std::string>("series"));
        return value(detail(series));
    });
    table.add("clear_translation_history", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series = TRY(a.get<std::string>("series"));
        translate::forget(series);
        return answer(clear(series));
    });
    table.add("clear_all_translation_history", RunMode::Pool, [](const Args&) -> Outcome {
        translate::forget_all();
        return answer(clear_all());
    });
    table.add("edit_saved_translation", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series = TRY(a.get<std::string>("series"));
        auto chapter = TRY(a.get<std::string>("chapter"));
        auto page = TRY(a.get<std::uint64_t>("page"));
        // Falls back to the same "en" that a saved page without a source is read with, so both
        // form the same key.
        auto source = TRY(a.get_or<std::string>("source", "en"));
        auto target = TRY(a.get<std::string>("target"));
        auto engine = TRY(a.get<std::string>("engine"));
        auto index = TRY(a.get<std::uint64_t>("index"));
        // Absent text is a valid request: edit() then restores the engine's translation.
        auto text = TRY(a.opt<std::string>("text"));
        // Placed after the last argument is parsed, so a malformed request leaves the cached pages
        // alone.
        translate::forget(series);
        return answer(edit(series, chapter, page, source, target, engine, index, text));
    });
}

}  // namespace kavrel::history
