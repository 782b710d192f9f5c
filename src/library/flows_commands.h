#pragma once
#include "lib/command_table.h"

namespace kavrel {

// open_folder, delete_series and the flow_* commands.
void register_flows_commands(CommandTable& table);

}  // namespace kavrel
