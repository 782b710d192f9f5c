#pragma once
// Text files compiled into the program (generated from src/shell at build time).
#include <string_view>

namespace kavrel::shell::embedded {

extern const std::string_view BRIDGE_JS;  // bridge.js

}  // namespace kavrel::shell::embedded
