/*
 * Turns series and chapter keys into paths below a root folder that is set once; until then the
 * path lookups yield nothing, and callers must check for that.
 */
#include <system_error>

#include "history/history.h"
#include "lib/fnv1a64.h"
#include "lib/set_once_folder.h"

namespace kavrel::history {

namespace fs = std::filesystem;

namespace {
// A function-local static is built on first use, whatever the order of static initialisation.
SetOnceFolder& root() {
    static SetOnceFolder r;
    return r;
}
}  // namespace

void init(const fs::path& data_dir) { root().init(data_dir / "translate-history"); }

std::optional<fs::path> DIR() { return root().get(); }

std::mutex& FILES() {
    static std::mutex m;
    return m;
}

std::optional<fs::path> series_dir(std::string_view series) {
    auto dir = DIR();
    if (!dir) return std::nullopt;
    return *dir / fnv1a64_hex(series);
}

std::optional<fs::path> chapter_file(std::string_view series, std::string_view chapter) {
    auto dir = series_dir(series);
    if (!dir) return std::nullopt;
    return *dir / (fnv1a64_hex(chapter) + ".json");
}

}  // namespace kavrel::history
