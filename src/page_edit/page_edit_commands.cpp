#include "lib/args.h"
#include "lib/command_table.h"
#include "page_edit/page_edit.h"
#include "page_edit/unit.h"

namespace kavrel::page_edit {

void register_page_edit_commands(CommandTable& table) {
    // Reading commands: they need no page-edit folder, so they work before init too.
    table.add("page_edit_units", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(units_impl(path));
    });
    table.add("page_edit_info", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto indices = TRY(a.get<std::vector<std::uint64_t>>("indices"));
        return answer(info_impl(path, indices));
    });
}

}  // namespace kavrel::page_edit
