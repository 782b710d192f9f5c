#include "shell/exit_steps.h"

#include "keep_awake/keep_awake.h"

namespace kavrel::shell {

void run_exit_steps() {
    // The managed Suwayomi server is stopped first once that module exists; then the sleep
    // inhibitor is released.
    keep_awake::set(false);
}

}  // namespace kavrel::shell
