#pragma once
// Address scopes of the HTTP plug-in and the opener: lists of {"url": pattern}, where a trailing
// "*" matches any rest of the address and a pattern without it matches exactly.
#include <string>
#include <string_view>

#include "appconfig/permissions.h"
#include "lib/result.h"

namespace kavrel {

bool url_pattern_matches(std::string_view pattern, std::string_view url);

// Denied when a deny pattern matches; allowed when an allow pattern matches.
bool url_in_scope(const CommandScope& scope, std::string_view url);

// An http(s) address in the form it is requested with, so that what is checked is what is sent:
// scheme and host in lower case, dot segments resolved, default port and fragment dropped.
// Fails for anything that is not an absolute http or https address.
Result<std::string> normalize_http_url(std::string_view url);

// The refusal of an address outside the scope.
std::string url_not_allowed_message(std::string_view url);

}  // namespace kavrel
