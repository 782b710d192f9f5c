/*
 * Fills the command table with the folder commands. Each handler reads its arguments by name, with
 * TRY passing back a failed read, then makes one library call and wraps its result with answer.
 */
#include "library/flows_commands.h"

#include "library/flows.h"
#include "library/open_folder.h"
#include "library/trash_series.h"

namespace kavrel {

using namespace kavrel::library;
using Strings = std::vector<std::string>;

void register_flows_commands(CommandTable& table) {
    // Launching the file manager is quick and does not wait for it.
    table.add("open_folder", RunMode::AtOnce, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(open_folder(path));
    });
    // Runs in the pool, like the flow commands below, since the blocking functions may wait on the
    // disk. Both arguments are lists of strings, so swapping them would still compile and pass
    // series paths as roots.
    table.add("delete_series", RunMode::Pool, [](const Args& a) -> Outcome {
        auto roots = TRY(a.get<Strings>("libraryRoots"));
        auto paths = TRY(a.get<Strings>("paths"));
        return answer(delete_series_blocking(roots, paths));
    });
    // The quoted keys are a contract with the caller: renaming one here compiles but breaks the
    // command at run time.
    table.add("flow_rename_path", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto new_name = TRY(a.get<std::string>("newName"));
        return answer(flow_rename_path_blocking(path, new_name));
    });
    table.add("flow_move_path", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto dest_dir = TRY(a.get<std::string>("destDir"));
        return answer(flow_move_path_blocking(path, dest_dir));
    });
    table.add("flow_copy_path", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto dest_dir = TRY(a.get<std::string>("destDir"));
        return answer(flow_copy_path_blocking(path, dest_dir));
    });
    table.add("flow_free_space", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(flow_free_space_blocking(path));
    });
    // The text is handed on as received; this handler does not check that it is JSON.
    table.add("flow_write_metadata", RunMode::Pool, [](const Args& a) -> Outcome {
        auto series_path = TRY(a.get<std::string>("seriesPath"));
        auto json_text = TRY(a.get<std::string>("jsonText"));
        return answer(flow_write_metadata_blocking(series_path, json_text));
    });
}

}  // namespace kavrel
