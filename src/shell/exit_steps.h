#pragma once

namespace kavrel::shell {

// What the process does on its final exit event (after "Quit Kavrel", `restart_app` or the last
// window closing), on the main thread, before the shell's own clean-up and a restart.
void run_exit_steps();

}  // namespace kavrel::shell
