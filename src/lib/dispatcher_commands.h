#pragma once
#include "lib/command_table.h"

namespace kavrel {

// Processors the process may run on in parallel; 1 when that cannot be read.
unsigned cpu_count();

// The dispatcher's own commands: the scan and cancel flags and the processor count.
void register_dispatcher_commands(CommandTable& table);

}  // namespace kavrel
