#pragma once
// The request URL of an OpenAI-compatible server (speech or chat) from the address the user typed.
#include <string>
#include <string_view>

namespace kavrel::tts {

// "{base}/v1/{path}": the address trimmed, its trailing "/" removed and then one trailing "/v1",
// so "host", "host/" and "host/v1/" all reach the same place.
std::string endpoint(std::string_view base, std::string_view path);

}  // namespace kavrel::tts
