#include "shell/exit_steps.h"

#include "keep_awake/keep_awake.h"
#include "opds_tunnel/opds_tunnel.h"
#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::shell {

void run_exit_steps() {
    // The managed Suwayomi server is stopped first; then the sleep inhibitor is released.
    suwayomi_manage::kill_managed();
    keep_awake::set(false);
    // A tunnel agent left running would still be inside OpenSSL while the process exits.
    (void)opds_tunnel::opds_tunnel_stop();
}

}  // namespace kavrel::shell
