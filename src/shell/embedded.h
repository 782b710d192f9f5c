#pragma once
// Text files compiled into the program (generated from src/shell at build time).
#include <string_view>

namespace kavrel::shell::embedded {

extern const std::string_view BRIDGE_JS;         // bridge.js
extern const std::string_view START_INDEX_HTML;  // start_page/index.html
extern const std::string_view START_JS;          // start_page/start.js

}  // namespace kavrel::shell::embedded
