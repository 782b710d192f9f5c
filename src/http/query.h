#pragma once
// Percent-encoding for the addresses the program builds.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::http {

// Ordered (key, value) pairs of a query string.
using Query = std::vector<std::pair<std::string, std::string>>;

// Form encoding: letters, digits and "*-._" stay, a space becomes "+", every other byte is %XX
// (so brackets, "+", "&" and "=" never leak into the structure of the query).
std::string form_encode(std::string_view text);

// "k1=v1&k2=v2" in list order, keys and values form-encoded; empty for no pairs.
std::string form_query(const Query& query);

// One path segment: letters, digits, "-", "_" and "~" stay, every other byte is %XX, dots and
// slashes included, so the text can neither split the path nor climb out of it.
std::string encode_path_segment(std::string_view text);

// %XX escapes decoded; a malformed escape stays as it is.
std::string percent_decoded(std::string_view text);

}  // namespace kavrel::http
