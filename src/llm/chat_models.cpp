#include "http/reason_phrase.h"
#include "lib/strict_json.h"
#include "lib/text.h"
#include "llm/chat.h"
#include "tts/endpoint.h"

namespace kavrel::llm {

namespace {

constexpr const char* NOT_OPENAI = "llmNotOpenAI";

// {"data": [{"id": "..."}, ...]}; any other shape is no model list.
std::optional<std::vector<std::string>> model_ids(std::string_view body) {
    auto reply = parse_strict_json(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    auto data = reply->find("data");
    if (data == reply->end() || !data->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const Json& item : *data) {
        if (!item.is_object()) return std::nullopt;
        auto id = item.find("id");
        if (id == item.end() || !id->is_string()) return std::nullopt;
        ids.push_back(id->get<std::string>());
    }
    return ids;
}

}  // namespace

Result<std::vector<std::string>> models(std::string_view url, tts::Timeouts t) {
    http::Request request;
    request.url = tts::endpoint(url, "models");
    auto reply = llm::client(t).exchange(request, http::ReadBody::OnSuccess);
    if (!reply) return fail(http_error(reply.error()));
    if (reply->status < 200 || reply->status > 299) return fail(http::status_text(reply->status) + " from the server");
    if (reply->body_error) return fail(NOT_OPENAI);
    auto ids = model_ids(reply->body);
    if (!ids) return fail(NOT_OPENAI);
    // Embedding models cannot chat.
    std::erase_if(*ids, [](const std::string& id) { return ascii_lower(id).find("embed") != std::string::npos; });
    return std::move(*ids);
}

}  // namespace kavrel::llm
