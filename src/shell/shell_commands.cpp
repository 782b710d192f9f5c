/*
 * Adds two commands to the table, each answering null on success.
 */
#include "shell/shell_commands.h"

namespace kavrel::shell {

void register_shell_commands(CommandTable& table, CloseToTray& close_to_tray, std::function<void()> request_restart) {
    table.add("restart_app", RunMode::AtOnce, [request_restart = std::move(request_restart)](const Args&) -> Outcome {
        request_restart();
        return Answer(Json(nullptr));
    });
    // The state is captured by reference, so it must outlive the table's use.
    table.add("set_close_to_tray", RunMode::AtOnce, [&close_to_tray](const Args& args) -> Outcome {
        bool enabled = TRY(args.get<bool>("enabled"));
        // Relaxed order makes the flag itself visible but orders no other memory.
        close_to_tray.enabled.store(enabled, std::memory_order_relaxed);
        return Answer(Json(nullptr));
    });
}

}  // namespace kavrel::shell
