#pragma once
// The kavrel-app scheme: the front end's files from the asset table compiled into the program.
#include <string_view>

#include "appconfig/asset_table.h"
#include "lib/scheme.h"

namespace kavrel::shell {

// The answer to a request for `uri` ("kavrel-app://localhost/assets/index-1a2b.js?v=1"): the file
// for its percent-decoded path (query and fragment dropped), every unknown path falling back to the
// start document. HTML documents carry the Content-Security-Policy header. Runs on the blocking pool.
SchemeResponse serve_app_asset(std::string_view uri);
SchemeResponse serve_app_asset(const AssetTable& table, std::string_view uri);

}  // namespace kavrel::shell
