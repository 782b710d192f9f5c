/*
 * Turns a pair of time-outs into an HTTP client, and what goes wrong with a request into the short
 * strings that callers report. Transport failures are worded by classify_failure, through
 * http_error with the speech tags; a reply with a bad status is worded by status_error.
 */
#include "tts/client.h"

#include <fmt/format.h>

#include "http/reason_phrase.h"
#include "lib/text.h"

namespace kavrel::tts {

http::Client server_client(Timeouts t) {
    http::Limits limits;
    limits.connect_timeout = t.connect;
    limits.total_timeout = t.total;
    // Rounded up, so a total of 1500 ms gives a stall limit of 2 s and never one below the total.
    limits.stall_time = std::chrono::ceil<std::chrono::seconds>(t.total);
    return http::Client({}, limits);
}

http::Client client(Timeouts t) { return server_client(t); }

std::string classify_failure(const http::TransportFailure& f, std::string_view offline, std::string_view timeout) {
    // A name that does not resolve is the user's typing, not a server that is down.
    if (f.kind == http::FailureKind::NotConnected && !f.unresolved) return std::string(offline);
    if (f.kind == http::FailureKind::TimedOut) return std::string(timeout);
    return f.text;
}

std::string http_error(const http::TransportFailure& f) { return classify_failure(f, "ttsOffline", "ttsTimeout"); }

const Json* at_pointer(const Json& value, const char* pointer) {
    // Parsing a malformed pointer throws, and that too ends as nullptr. A pointer returned here
    // leads into `value` and lives no longer than it does.
    try {
        Json::json_pointer p(pointer);
        if (!value.contains(p)) return nullptr;
        return &value.at(p);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string status_error(std::string_view tag, int status, std::string_view message) {
    std::string text = fmt::format("{}: {} {}", tag, http::status_text(status), message);
    return std::string(trim_unicode_ws(text));
}

}  // namespace kavrel::tts
