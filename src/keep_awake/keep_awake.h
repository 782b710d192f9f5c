#pragma once
// Keeps the machine from sleeping while library work runs, through a `systemd-inhibit` child.
#include "lib/command_table.h"

namespace kavrel::keep_awake {

// true: make sure an inhibitor runs; false: end it. Returns whether one runs after the call.
// The shell calls set(false) among its exit steps so that no inhibitor outlives the program.
bool set(bool on);

// set_keep_awake
void register_keep_awake_commands(CommandTable& table);

}  // namespace kavrel::keep_awake
