/*
 * Fetches a speech server's voice list and reduces it to sorted, distinct names. voices() checks
 * transport, status and body in that order before read_voice_list parses the reply and voice_name
 * picks a name from each element.
 */
#include <algorithm>

#include "http/reason_phrase.h"
#include "lib/strict_json.h"
#include "tts/tts.h"

namespace kavrel::tts {

namespace {
constexpr const char* NO_VOICE_LIST = "ttsNoVoiceList";
}

Result<std::vector<Json>> read_voice_list(std::string_view body) {
    auto reply = TRY(parse_strict_json(body));
    if (!reply.is_object()) return fail("not a voice list");
    auto it = reply.find("voices");
    if (it == reply.end() || !it->is_array()) return fail("not a voice list");
    return std::vector<Json>(it->begin(), it->end());
}

std::optional<std::string> voice_name(const Json& element) {
    if (element.is_string()) return element.get<std::string>();
    if (!element.is_object()) return std::nullopt;
    auto chosen = element.find("id");
    if (chosen == element.end()) chosen = element.find("name");
    // An "id" that is no string is not replaced by "name".
    if (chosen == element.end() || !chosen->is_string()) return std::nullopt;
    return chosen->get<std::string>();
}

Result<std::vector<std::string>> voices(std::string_view url, Timeouts t) {
    http::Request request;
    request.url = endpoint(url, "audio/voices");
    auto reply = tts::client(t).exchange(request);
    if (!reply) return fail(http_error(reply.error()));
    // Tested before the general range check, which would otherwise report a 404 by its status text
    // instead of this tag.
    if (reply->status == 404) return fail(NO_VOICE_LIST);
    if (reply->status < 200 || reply->status > 299) return fail(http::status_text(reply->status) + " from the server");
    if (reply->body_error) return fail(NO_VOICE_LIST);
    auto elements = read_voice_list(reply->body);
    // The parser's own reason is dropped, so bad JSON and a wrong shape give the same tag.
    if (!elements) return fail(NO_VOICE_LIST);
    std::vector<std::string> names;
    // Elements without a usable name are skipped; a list of nothing else gives an empty success,
    // not a failure.
    for (const Json& e : *elements)
        if (auto name = voice_name(e)) names.push_back(std::move(*name));
    // Sorting must come first, since unique only drops neighbours: b, a, b becomes a, b, b and
    // then a, b.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace kavrel::tts
