/*
 * Calls the start-up steps one after another on the calling thread.
 */
#include "shell/setup_hook.h"

namespace kavrel::shell {

Status run_setup_hook(const SetupSteps& steps, const AppDirs& dirs, std::span<const std::string> own_args) {
    steps.module_setup(dirs);
    steps.enable_webrtc();
    TRY(steps.build_tray());
    std::vector<std::string> files;
    // The size test keeps begin() + 1 valid for an empty span; {"kavrel", "a.txt"} yields
    // {"a.txt"}.
    if (own_args.size() > 1) files.assign(own_args.begin() + 1, own_args.end());
    steps.queue_files(std::move(files));
    steps.autostart_managed_server();
    steps.register_deep_links();
    return {};
}

}  // namespace kavrel::shell
