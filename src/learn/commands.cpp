/*
 * Registers `learn_lookup`, which unpacks its arguments and hands them to lookup. An argument that
 * cannot be read ends the command with that error before the look-up starts.
 */
#include "learn/learn.h"
#include "llm/engine_arg.h"

namespace kavrel::learn {

void register_learn_commands(CommandTable& table) {
    table.add("learn_lookup", RunMode::Pool, [](const Args& a) -> Outcome {
        auto text = TRY(a.get<std::string>("text"));
        auto sentence = TRY(a.get<std::string>("sentence"));
        auto source = TRY(a.get<std::string>("source"));
        auto target = TRY(a.get<std::string>("target"));
        auto source_name = TRY(a.get<std::string>("sourceName"));
        auto target_name = TRY(a.get<std::string>("targetName"));
        auto engine = TRY(llm::read_optional_engine(a, "llm"));
        // Left out, these two mean a full answer, with the offline translator allowed.
        auto offline = TRY(a.get_or<bool>("offline", true));
        auto brief = TRY(a.get_or<bool>("brief", false));
        return answer(lookup(text, sentence, source, target, source_name, target_name, engine, offline, brief));
    });
}

}  // namespace kavrel::learn
