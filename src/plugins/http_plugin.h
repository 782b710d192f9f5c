#pragma once
// The HTTP plug-in: requests of the front end made by the back end, so the web view's
// cross-origin rules do not apply, limited to the addresses of the command's scope.
//   fetch {clientConfig: {method, url, headers: [[name, value]], data: [bytes] | null,
//                         maxRedirections, connectTimeout (ms)}} -> resource id
//   fetch_send {rid} -> {status, statusText, url, headers: [[name, value]], rid}
//   fetch_read_body {rid} -> bytes: a piece of the body and a last byte 1 at its end, else 0
//   fetch_cancel {rid}, fetch_cancel_body {rid}
// Every address, redirects included, is checked before any traffic. Each transfer has the HTTP
// client layer's time limits (`connectTimeout` replaces its connect time-out). The clientConfig options
// `proxy` and `danger` (turning certificate checks off) are never honoured.
#include "plugins/plugin_router.h"

namespace kavrel {

void register_http_plugin(PluginRegistry& registry);

inline constexpr const char* REQUEST_CANCELLED = "Request cancelled";

}  // namespace kavrel
