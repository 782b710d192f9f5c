#include <vips/vips.h>

#include <cstdlib>
#include <mutex>

#include "image/image.h"
#include "image/vector_lock.h"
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
        // The vectorised paths stay on: their orc code is compiled and freed under
        // vips_vector_mutex (see vector_lock.h).
    });
}

std::mutex& vips_vector_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

void release_vips_image(VipsImage* image) {
    if (!image) return;
    std::lock_guard lock(vips_vector_mutex());
    g_object_unref(image);
}

namespace {
struct ThreadScopes {
    std::mutex mutex;
    unsigned active = 0;
    int before = 0;
};
ThreadScopes& thread_scopes() {
    static ThreadScopes* s = new ThreadScopes();
    return *s;
}
}  // namespace

OneVipsThread::OneVipsThread() {
    ensure_vips();
    auto& s = thread_scopes();
    std::lock_guard lock(s.mutex);
    if (s.active++ == 0) {
        s.before = vips_concurrency_get();
        vips_concurrency_set(1);
    }
}

OneVipsThread::~OneVipsThread() {
    auto& s = thread_scopes();
    std::lock_guard lock(s.mutex);
    if (s.active > 0 && --s.active == 0) vips_concurrency_set(s.before);
}

}  // namespace kavrel::image
