#include "lib/strict_json.h"
#include "lib/text.h"
#include "tts/tts.h"

namespace kavrel::tts {

namespace {

// The message of an error reply: the first of these that exists decides, and it must be a string.
std::string error_message(std::string_view body) {
    auto reply = parse_strict_json(body);
    if (!reply) return {};
    for (const char* pointer : {"/error/message", "/detail/message", "/detail", "/error"}) {
        if (const Json* found = at_pointer(*reply, pointer))
            return found->is_string() ? found->get<std::string>() : std::string();
    }
    return {};
}

}  // namespace

Result<std::string> speak(std::string_view url, std::string_view model, const std::string& voice,
                          const std::string& text, double speed, Timeouts t) {
    std::string_view trimmed = trim_unicode_ws(model);
    Json body = Json::object();
    body["input"] = text;
    body["model"] = trimmed.empty() ? std::string("kokoro") : std::string(trimmed);
    body["response_format"] = "mp3";
    body["speed"] = speed;
    body["voice"] = voice;

    http::Request request;
    request.method = "POST";
    request.url = endpoint(url, "audio/speech");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto reply = tts::client(t).exchange(request);
    if (!reply) return fail(http_error(reply.error()));
    if (reply->status >= 200 && reply->status <= 299) {
        // The head arrived, so a failure now is the client's own text.
        if (reply->body_error) return fail(*reply->body_error);
        if (reply->body.empty()) return fail("ttsError: empty audio");
        return std::move(reply->body);
    }
    return fail(status_error("ttsError", reply->status, reply->body_error ? "" : error_message(reply->body)));
}

}  // namespace kavrel::tts
