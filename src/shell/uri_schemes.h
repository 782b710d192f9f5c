#pragma once
// The web view's custom schemes: kavrel-app (the front end's files), ipc (the command bridge),
// reader and music (answered by the core on the blocking pool).
#include <webkit2/webkit2.h>

#include <string>

#include "lib/dispatcher.h"

namespace kavrel::shell {

// Registers the four schemes on `context` and marks them in its security manager. `dispatcher` and
// the key must outlive the context.
void register_uri_schemes(WebKitWebContext* context, const Dispatcher& dispatcher, const std::string& invoke_key);

}  // namespace kavrel::shell
