#pragma once
#include <string>
#include <vector>

namespace kavrel::shell {

// Replaces this process with a fresh start of the same program and the same arguments, after closing
// every descriptor above standard error and reaping the child processes. Returns only when that
// fails, after a message on standard error. Call it once the event loop has ended.
void exec_self(const std::vector<std::string>& argv);

}  // namespace kavrel::shell
