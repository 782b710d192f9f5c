#pragma once
#include <string>
#include <string_view>

namespace kavrel::http {

// The standard reason phrase of an HTTP status code; empty for a code that has none.
std::string_view reason_phrase(int status);

// The code, a space and its reason phrase ("404 Not Found"); "<unknown status code>" stands in
// for the phrase of a code without one.
std::string status_text(int status);

}  // namespace kavrel::http
