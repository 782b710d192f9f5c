#pragma once
// Reader answers as the desktop scopes them: the permissive cross-origin header stays only for a
// request from the host's own origin ("http://127.0.0.1:<port>"), so a page of another origin
// cannot read local images through the host either.
#include <string_view>

#include "lib/scheme.h"

namespace kavrel::testhost {

void scope_reader_cors(std::string_view scheme, const SchemeRequest& request, int port, SchemeResponse& response);

}  // namespace kavrel::testhost
