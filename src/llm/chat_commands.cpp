#include "llm/chat.h"

namespace kavrel::llm {

void register_llm_commands(CommandTable& table) {
    // The request blocks its thread until the server answers, so the whole row runs on the pool.
    table.add("llm_models", RunMode::Pool, [](const Args& a) -> Outcome {
        auto url = TRY(a.get<std::string>("url"));
        return answer(models(url));
    });
}

}  // namespace kavrel::llm
