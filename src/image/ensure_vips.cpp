#include <vips/vips.h>
#include <vips/vector.h>

#include <cstdlib>
#include <mutex>

#include "image/image.h"
#include "lib/log.h"

namespace kavrel::image {

namespace {
// libvips reports damaged pages as GLib warnings; they go to our facade instead of stderr.
void vips_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer) { log_warn("image", message ? message : ""); }
}  // namespace

void ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("kavrel") != 0) std::abort();
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          vips_log, nullptr);  // only fails when GLib itself cannot start
        // Page bytes come from anywhere: only the loaders we call by name may ever run, and
        // nothing that sniffs its way to a loader of a risky format.
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoadHeif", TRUE);
        // Every image is used once; the operation cache would only hold memory.
        vips_cache_set_max(0);
        // The vectorised paths compile small orc programs per image and free them when it goes;
        // orc 0.4.33 frees that code memory without a lock, and our pools release images on many
        // threads at once, which crashed long duplicate scans.
        vips_vector_set_enabled(FALSE);
    });
}

void use_one_vips_thread() {
    ensure_vips();
    vips_concurrency_set(1);
}

}  // namespace kavrel::image
