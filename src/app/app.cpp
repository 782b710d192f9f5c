#include "app/app.h"

#include "lib/dispatcher_commands.h"
#include "library/chapter_queries.h"
#include "library/insights.h"
#include "library/scan.h"
#include "library/series_volumes.h"
#include "open_files/open_files.h"

namespace kavrel {

void register_all_commands(CommandTable& table) {
    register_dispatcher_commands(table);
    register_open_files_commands(table);
    library::register_series_volumes_commands(table);
    library::register_insights_commands(table);
    library::register_chapter_queries_commands(table);
    library::register_scan_commands(table);
}

void run_module_setup(const AppDirs& dirs) {
    if (dirs.cache) {
        // archive cache, page editor, thumbnail cache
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
