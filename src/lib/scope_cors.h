#pragma once
// Keeps the permissive cross-origin header of reader answers only for the front end's own pages;
// each host says which origins are its own.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/scheme.h"

namespace kavrel {

// The "Origin" request header as the cross-origin rule sees it: present only when every byte is
// visible ASCII or a tab.
std::optional<std::string> origin_header(std::optional<std::string_view> raw);

// Own origin: "Access-Control-Allow-Origin" becomes that origin and "Vary" becomes "Origin".
// Any other origin: "Access-Control-Allow-Origin" is removed. No origin, or no such header in the
// answer: nothing changes. Status, body and other headers are never touched.
void scope_cors(SchemeResponse& response, const std::optional<std::string>& origin,
                const std::function<bool(std::string_view)>& is_own);

}  // namespace kavrel
