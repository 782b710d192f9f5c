/*
 * Registers `set_keep_awake`, which reads the boolean `on` and answers with what set returns.
 */
#include "keep_awake/keep_awake.h"

namespace kavrel::keep_awake {

void register_keep_awake_commands(CommandTable& table) {
    table.add("set_keep_awake", RunMode::AtOnce, [](const Args& a) -> Outcome {
        auto on = TRY(a.get<bool>("on"));
        return Answer(Json(set(on)));
    });
}

}  // namespace kavrel::keep_awake
