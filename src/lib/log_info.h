#pragma once
#include <string_view>

namespace kavrel {

// The level just below warnings: written to stderr only when KAVREL_LOG names "info", "debug"
// or "trace" (KAVREL_LOG set to anything else shows warnings only).
bool log_info_enabled();
void log_info(std::string_view target, std::string_view message);

}  // namespace kavrel
