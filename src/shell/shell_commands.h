#pragma once
// The shell's own rows of the command table.
#include <functional>

#include "lib/command_table.h"
#include "shell/managed_state.h"

namespace kavrel::shell {

// `restart_app` calls `request_restart` (which ends the event loop soon after the answer) and
// `set_close_to_tray` stores its argument; both are answered at once.
void register_shell_commands(CommandTable& table, CloseToTray& close_to_tray, std::function<void()> request_restart);

}  // namespace kavrel::shell
