#pragma once

namespace kavrel::shell {

// The process entry of the desktop program: builds the shell, runs the event loop on the main
// thread and returns the exit status (or starts the program again after `restart_app`).
int run_desktop(int argc, char** argv);

}  // namespace kavrel::shell
