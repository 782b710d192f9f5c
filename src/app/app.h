#pragma once
// What the desktop shell and the test host share: every module's commands and start-ups.
#include "app/app_dirs.h"
#include "lib/command_table.h"
#include "lib/scheme.h"

namespace kavrel {

// Fills the table with the rows of every module that is built.
void register_all_commands(CommandTable& table);

// The module start-ups of the setup hook that need no display, in their fixed order; each runs
// only when its folder resolved.
void run_module_setup(const AppDirs& dirs);

// Answers a request of one of the program's own schemes ("reader", "music"); 404 for anything
// no module answers. Runs on the blocking pool, never on the main thread.
SchemeResponse answer_scheme(std::string_view scheme, const SchemeRequest& request);

}  // namespace kavrel
