#pragma once
#include <string>
#include <vector>

namespace kavrel::shell {

// Replaces this process with a fresh start of the same program and the same arguments. Returns only
// when that fails, after a message on standard error.
void exec_self(const std::vector<std::string>& argv);

}  // namespace kavrel::shell
