#pragma once
// The HTTP side shared by the speech-server client and the chat-server client: clients with their
// time-outs, the tags of failed requests and the reading of error replies.
#include <chrono>
#include <string>
#include <string_view>

#include "http/client.h"
#include "lib/json.h"

namespace kavrel::tts {

struct Timeouts {
    std::chrono::milliseconds total;    // connecting, sending, waiting and reading the body together
    std::chrono::milliseconds connect;
};

inline constexpr Timeouts SPEECH_TIMEOUTS{std::chrono::seconds(120), std::chrono::seconds(4)};
inline constexpr Timeouts VOICES_TIMEOUTS{std::chrono::seconds(6), std::chrono::seconds(4)};

// A new client bounded by `t` alone: the stall limit is stretched to the total, since a server
// may think for minutes before its first byte.
http::Client server_client(Timeouts t);

// The speech server's client; a new one for every request.
http::Client client(Timeouts t = SPEECH_TIMEOUTS);

// `offline` when no connection could be made (refused, unreachable, connect time-out), `timeout`
// when a time-out ran out before the head of the reply, otherwise the client's own text.
std::string classify_failure(const http::TransportFailure& f, std::string_view offline, std::string_view timeout);

// "ttsOffline", "ttsTimeout" or the client's text.
std::string http_error(const http::TransportFailure& f);

// The value at a JSON pointer ("/error/message"), nullptr when there is none.
const Json* at_pointer(const Json& value, const char* pointer);

// "{tag}: {status} {message}" with white space trimmed at both ends, so an empty message leaves
// no trailing blank.
std::string status_error(std::string_view tag, int status, std::string_view message);

}  // namespace kavrel::tts
