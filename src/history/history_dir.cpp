#include <system_error>

#include "history/history.h"
#include "lib/fnv1a64.h"

namespace kavrel::history {

namespace fs = std::filesystem;

namespace {
struct Root {
    std::mutex mutex;
    std::optional<fs::path> path;
};
Root& root() {
    static Root r;
    return r;
}
}  // namespace

void init(const fs::path& data_dir) {
    fs::path dir;
    {
        auto& r = root();
        std::lock_guard lock(r.mutex);
        if (!r.path) r.path = data_dir / "translate-history";
        dir = *r.path;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
}

std::optional<fs::path> DIR() {
    auto& r = root();
    std::lock_guard lock(r.mutex);
    return r.path;
}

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
