/*
 * Registers both commands as RunMode::AtOnce; their handlers ignore the arguments they are given.
 */
#include "sysinfo/sysinfo.h"

namespace kavrel::sysinfo {

void register_sysinfo_commands(CommandTable& table) {
    table.add("sys_stats", RunMode::AtOnce, [](const Args&) -> Outcome { return answer(sys_stats()); });
    table.add("device_id", RunMode::AtOnce, [](const Args&) -> Outcome { return Answer(Json(device_id())); });
}

}  // namespace kavrel::sysinfo
