#include "shell/exit_steps.h"

namespace kavrel::shell {

void run_exit_steps() {
    // In this order, once those modules exist: stop the managed Suwayomi server (blocks until it has
    // ended), then release the sleep inhibitor.
}

}  // namespace kavrel::shell
