#pragma once
#include <string>
#include <vector>

namespace kavrel::shell {

// Replaces this process with a fresh start of the same program and the same arguments; no descriptor
// above standard error survives into it. Returns only when that fails, after a message on standard
// error. Call it once the event loop has ended.
void exec_self(const std::vector<std::string>& argv);

// A program started by exec_self() inherits the web engine's helper processes of the one before; they
// end as soon as their connections have closed with that exec. Reaps them (killing any that lingers)
// on a thread of its own, so they do not stay behind as zombies nobody waits for. Call it first thing.
void reap_inherited_children();

}  // namespace kavrel::shell
