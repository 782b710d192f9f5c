/*
 * Registers the ocr_page command, which reads the page's position and reading direction, takes
 * "en" when no language is given, and hands them to ocr_page_impl.
 */
#include "ocr/ocr.h"

namespace kavrel::ocr {

void register_ocr_commands(CommandTable& table) {
    table.add("ocr_page", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto chapter = TRY(a.get<std::uint64_t>("chapterIndex"));
        auto page = TRY(a.get<std::uint64_t>("pageIndex"));
        auto rtl = TRY(a.get<bool>("rtl"));
        auto lang = TRY(a.get_or<std::string>("lang", "en"));
        return answer(ocr_page_impl(path, chapter, page, rtl, lang));
    });
}

}  // namespace kavrel::ocr
