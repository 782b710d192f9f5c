#pragma once
#include <string_view>

namespace kavrel {

// Warnings the user need not see; written to stderr only when KAVREL_LOG is set.
void log_warn(std::string_view target, std::string_view message);

}  // namespace kavrel
