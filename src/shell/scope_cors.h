#pragma once
// The cross-origin rule of reader answers with the desktop's own origins.
#include "lib/scope_cors.h"

namespace kavrel::shell {

using kavrel::origin_header;

// kavrel::scope_cors with the three origins of the front end's own pages.
void scope_cors(SchemeResponse& response, const std::optional<std::string>& origin);

}  // namespace kavrel::shell
