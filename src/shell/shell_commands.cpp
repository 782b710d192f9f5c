#include "shell/shell_commands.h"

namespace kavrel::shell {

namespace {
// Built in place: moving a temporary answer trips a false uninitialised-use warning of g++ 12 in
// sanitizer builds.
Outcome null_answer() { return Outcome(std::in_place, std::in_place_type<Json>, nullptr); }
}  // namespace

void register_shell_commands(CommandTable& table, CloseToTray& close_to_tray, std::function<void()> request_restart) {
    table.add("restart_app", RunMode::AtOnce, [request_restart = std::move(request_restart)](const Args&) -> Outcome {
        request_restart();
        return null_answer();
    });
    table.add("set_close_to_tray", RunMode::AtOnce, [&close_to_tray](const Args& args) -> Outcome {
        bool enabled = TRY(args.get<bool>("enabled"));
        close_to_tray.enabled.store(enabled, std::memory_order_relaxed);
        return null_answer();
    });
}

}  // namespace kavrel::shell
