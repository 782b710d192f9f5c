/*
 * Writes info lines to stderr when the level in the environment allows it; the level is read once
 * and the answer kept for the whole run.
 */
#include "lib/log_info.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavrel {

bool log_info_enabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("KAVREL_LOG");
        if (!v) return false;
        std::string level;
        // Lower-cases ASCII letters by offset, whatever the locale, so "INFO" matches "info".
        for (const char* p = v; *p; ++p) level.push_back(char(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p));
        // The whole value must match: "info,net" leaves this level off.
        return level == "info" || level == "debug" || level == "trace";
    }();
    return enabled;
}

void log_info(std::string_view target, std::string_view message) {
    if (!log_info_enabled()) return;
    // One call per line, so lines of different threads do not interleave.
    std::fprintf(stderr, "INFO %.*s: %.*s\n", int(target.size()), target.data(), int(message.size()),
                 message.data());
}

}  // namespace kavrel
