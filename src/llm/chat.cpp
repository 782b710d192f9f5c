#include "llm/chat.h"

#include <nlohmann/json.hpp>

#include "lib/strict_json.h"
#include "tts/endpoint.h"

namespace kavrel::llm {

std::mutex MODEL;

http::Client client(tts::Timeouts t) { return tts::server_client(t); }

std::string http_error(const http::TransportFailure& f) { return tts::classify_failure(f, "llmOffline", "llmTimeout"); }

std::string chat_body(const Engine& engine, std::string_view system, std::string_view user, unsigned max_tokens) {
    // The key-sorted object type, so every key comes out in byte order.
    using SortedJson = nlohmann::json;
    SortedJson body = {
        {"max_tokens", max_tokens},
        {"messages",
         {{{"content", std::string(system)}, {"role", "system"}}, {{"content", std::string(user)}, {"role", "user"}}}},
        {"model", engine.model},
        {"reasoning_effort", "none"},
        {"temperature", 0.3},
    };
    return body.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

namespace {

Result<std::string> answer_of(int status, const Json& reply) {
    if (status >= 200 && status <= 299) {
        const Json* content = tts::at_pointer(reply, "/choices/0/message/content");
        return content && content->is_string() ? content->get<std::string>() : std::string();
    }
    const Json* found = tts::at_pointer(reply, "/error/message");
    if (!found) found = tts::at_pointer(reply, "/error");
    std::string message = found && found->is_string() ? found->get<std::string>() : std::string();
    return fail(tts::status_error("llmError", status, message));
}

}  // namespace

Result<std::string> chat(const Engine& engine, std::string_view system, std::string_view user, unsigned max_tokens,
                         tts::Timeouts t) {
    http::Request request;
    request.method = "POST";
    request.url = tts::endpoint(engine.url, "chat/completions");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = chat_body(engine, system, user, max_tokens);

    std::lock_guard model_turn(MODEL);
    auto reply = llm::client(t).exchange(request);
    if (!reply) return fail(http_error(reply.error()));
    // The body decides whatever the status: one that cannot be read or is no JSON is the client's text.
    if (reply->body_error) return fail(*reply->body_error);
    auto parsed = parse_strict_json(reply->body);
    if (!parsed) return fail(std::move(parsed).error());
    return answer_of(reply->status, *parsed);
}

}  // namespace kavrel::llm
