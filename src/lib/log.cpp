/*
 * Writes warnings to stderr one at a time. The environment is read once, at the first call, so
 * later changes have no effect.
 */
#include "lib/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kavrel {

namespace {
bool logging_enabled() {
    static const bool enabled = std::getenv("KAVREL_LOG") != nullptr;
    return enabled;
}
}  // namespace

void log_warn(std::string_view target, std::string_view message) {
    if (!logging_enabled()) return;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // The views need not end in a null byte, so their length is passed as the precision.
    std::fprintf(stderr, "WARN %.*s: %.*s\n", int(target.size()), target.data(), int(message.size()),
                 message.data());
}

}  // namespace kavrel
