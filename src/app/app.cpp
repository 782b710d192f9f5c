#include "app/app.h"

#include "lib/dispatcher_commands.h"
#include "library/flows_commands.h"
#include "open_files/open_files.h"
#include "page_edit/page_edit.h"

namespace kavrel {

void register_all_commands(CommandTable& table) {
    register_dispatcher_commands(table);
    register_open_files_commands(table);
    register_flows_commands(table);
}

void run_module_setup(const AppDirs& dirs) {
    if (dirs.cache) {
        // archive cache, page editor, thumbnail cache
        page_edit::init(*dirs.cache);
    }
    if (dirs.local_data) {
        // offline translator
    }
    if (dirs.data) {
        // language-model memory, translation history
    }
}

}  // namespace kavrel

namespace kavrel {

SchemeResponse answer_scheme(std::string_view scheme, const SchemeRequest& request) {
    (void)scheme;
    (void)request;
    SchemeResponse not_found;
    not_found.status = 404;
    return not_found;
}

}  // namespace kavrel
