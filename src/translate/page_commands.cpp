// The page translation command and the platform translator's three commands, which answer that
// this platform has none.
#include "llm/engine_arg.h"
#include "translate/glossary_arg.h"
#include "translate/page.h"

namespace kavrel::translate {

namespace {

// `source` (default "en") and, when asked, `target`: read, then unused.
Status read_pair(const Args& a, bool with_target) {
    // The values are dropped, but a failed read still ends the command with its error.
    TRY(a.get_or<std::string>("source", "en"));
    if (with_target) TRY(a.get<std::string>("target"));
    return {};
}

}  // namespace

// Each handler reads its arguments in order and returns at the first failed read, so no
// translation starts from a half-filled request. The handlers capture nothing, and each call fills
// its own PageRequest.
void register_page_commands(CommandTable& table) {
    table.add("translate_page", RunMode::Pool, [](const Args& a) -> Outcome {
        PageRequest r;
        r.path = TRY(a.get<std::string>("path"));
        r.chapter_index = TRY(a.get<std::uint64_t>("chapterIndex"));
        r.page_index = TRY(a.get<std::uint64_t>("pageIndex"));
        r.rtl = TRY(a.get<bool>("rtl"));
        r.source = TRY(a.get_or<std::string>("source", "en"));
        r.target = TRY(a.get<std::string>("target"));
        r.glossary = TRY(read_glossary(a));
        r.llm = TRY(llm::read_optional_engine(a, "llm"));
        r.offline = TRY(a.get_or<bool>("offline", true));
        r.source_name = TRY(a.get_or<std::string>("sourceName", "English"));
        // The default is the target id, so `target` has to be read before this line.
        r.target_name = TRY(a.get_or<std::string>("targetName", r.target));
        r.force = TRY(a.get_or<bool>("force", false));
        return answer(translate_page_impl(r));
    });
    // The arguments are checked before the fixed answer, so a bad call fails here as it would with
    // a translator present.
    table.add("translation_status", RunMode::Pool, [](const Args& a) -> Outcome {
        TRY(read_pair(a, true));
        return Answer(Json(UNAVAILABLE));
    });
    table.add("translation_prepare", RunMode::Pool, [](const Args& a) -> Outcome {
        TRY(read_pair(a, true));
        return Answer(Json(UNAVAILABLE));
    });
    // Reads only `source`, and answers with an empty list rather than an error, so the caller can
    // treat it as no languages.
    table.add("translation_languages", RunMode::Pool, [](const Args& a) -> Outcome {
        TRY(read_pair(a, false));
        return answer(Result<std::vector<Language>>(std::vector<Language>{}));
    });
}

}  // namespace kavrel::translate
