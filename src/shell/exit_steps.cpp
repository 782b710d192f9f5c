#include "shell/exit_steps.h"

#include "keep_awake/keep_awake.h"
#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::shell {

void run_exit_steps() {
    // The managed Suwayomi server is stopped first; then the sleep inhibitor is released.
    suwayomi_manage::kill_managed();
    keep_awake::set(false);
}

}  // namespace kavrel::shell
