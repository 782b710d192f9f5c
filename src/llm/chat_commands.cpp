#include "lib/deferred.h"
#include "llm/chat.h"

namespace kavrel::llm {

void register_llm_commands(CommandTable& table) {
    // The request blocks its thread until the server answers, so it runs on the blocking pool.
    table.add_deferred("llm_models", on_blocking_pool([](const Args& a) -> Result<Work> {
                           auto url = TRY(a.get<std::string>("url"));
                           return Work([url] { return answer(models(url)); });
                       }));
}

}  // namespace kavrel::llm
