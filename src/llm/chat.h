#pragma once
// The user's OpenAI-compatible chat server: one question and its answer, and the model list.
// Both block their thread on the network: call them from the blocking pool or a thread of one's
// own, never from the async executor.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "lib/command_table.h"
#include "lib/result.h"
#include "tts/client.h"

namespace kavrel::llm {

// One chat server and model as the user chose them.
struct Engine {
    std::string url;    // as typed, with or without a trailing "/v1"
    std::string model;  // sent unchanged
};

inline constexpr tts::Timeouts CHAT_TIMEOUTS{std::chrono::seconds(300), std::chrono::seconds(4)};
inline constexpr tts::Timeouts MODELS_TIMEOUTS{std::chrono::seconds(6), std::chrono::seconds(4)};

// Held for the whole of a chat exchange, so at most one chat request is in flight in the process
// (a local model server answers one at a time anyway). It guards no data.
extern std::mutex MODEL;

// A new client for the chat server; every call makes its own, so nothing is reused.
http::Client client(tts::Timeouts t = CHAT_TIMEOUTS);

// "llmOffline", "llmTimeout" or the client's own text.
std::string http_error(const http::TransportFailure& f);

// The request body: compact, keys in byte order, non-ASCII written as UTF-8.
std::string chat_body(const Engine& engine, std::string_view system, std::string_view user, unsigned max_tokens);

// The model's text exactly as received (empty when the reply has none), or a tag, an
// "llmError: {status} {message}" text or the client's text.
Result<std::string> chat(const Engine& engine, std::string_view system, std::string_view user, unsigned max_tokens,
                         tts::Timeouts t = CHAT_TIMEOUTS);

// The ids of the server's models in its order, without those whose lower-case form holds "embed".
Result<std::vector<std::string>> models(std::string_view url, tts::Timeouts t = MODELS_TIMEOUTS);

void register_llm_commands(CommandTable& table);

}  // namespace kavrel::llm
