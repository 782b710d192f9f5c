/*
 * Passes comic archives opened from outside to the front end and finds the series and chapter each
 * belongs to. queue() filters the paths, stores them in one process-wide list and emits an event
 * without them; the front end then collects them with take_open_files and resolves a file with
 * open_file_target. One mutex guards both the list and the window hook, and it is released before
 * the hook or the event runs.
 */
#include "open_files/open_files.h"

#include <fmt/format.h>

#include <mutex>

#include "lib/event_sink.h"
#include "library/listing_cache.h"
#include "library/names.h"
#include "library/path_key.h"
#include "lib/text.h"
#include "lib/foreground.h"

namespace kavrel {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t HOLD_AFTER_QUEUE_MS = 8000;

struct PendingOpenFiles {
    std::mutex mutex;
    std::vector<std::string> paths;
    std::function<void()> reveal_main;
};

// Allocated once and never freed, so the list and its mutex stay usable even while other statics
// are destroyed at exit.
PendingOpenFiles& pending() {
    static PendingOpenFiles* p = new PendingOpenFiles();
    return *p;
}
}  // namespace

bool is_openable(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    auto ext = library::ext_lower(path);
    return ext == "cbz" || ext == "cbr";
}

std::vector<fs::path> launch_paths(const std::vector<std::string>& args, const fs::path& working_dir) {
    std::vector<fs::path> out;
    out.reserve(args.size());
    for (const auto& a : args) out.push_back(working_dir / a);
    return out;
}

void queue(const std::vector<fs::path>& candidates) {
    std::vector<std::string> selected;
    for (const auto& c : candidates)
        if (is_openable(c)) selected.push_back(utf8_lossy(c.native()));
    if (selected.empty()) return;

    raise_foreground_until(now_ms() + HOLD_AFTER_QUEUE_MS);
    {
        auto& p = pending();
        std::lock_guard lock(p.mutex);
        p.paths.insert(p.paths.end(), selected.begin(), selected.end());
    }
    reveal_main_window();
    // Comes after the append, so a listener that reacts at once finds the paths. If nobody listens
    // yet, they stay in the list until taken.
    emit_event("open-files", nullptr);
}

std::vector<std::string> take_open_files() {
    auto& p = pending();
    std::vector<std::string> taken;
    std::lock_guard lock(p.mutex);
    // Swapping under the lock hands each queued path to one caller only, even when two ask at
    // once.
    taken.swap(p.paths);
    return taken;
}

void set_reveal_main(std::function<void()> reveal) {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    p.reveal_main = std::move(reveal);
}

void reveal_main_window() {
    std::function<void()> reveal;
    {
        auto& p = pending();
        std::lock_guard lock(p.mutex);
        reveal = p.reveal_main;
    }
    if (reveal) reveal();  // outside the lock: the hook may take its time
}

Result<OpenFileTarget> open_file_target(const std::string& file, const std::optional<std::string>& series_path) {
    // Even a failed open leaves its hold-off behind.
    ForegroundGuard guard;
    const fs::path f(file);
    std::error_code ec;
    if (!fs::is_regular_file(f, ec)) return fail(fmt::format("File not found: {}", file));
    fs::path series;
    if (series_path && library::path_starts_with(f, *series_path)) {
        series = *series_path;
    } else {
        series = f.parent_path();
        // A bare name such as "a.cbz" has an empty parent path, so there is no folder to list.
        if (series.empty()) return fail("File has no folder");
    }
    auto chapters = library::list_chapters_cached(series);
    for (std::size_t i = 0; i < chapters->size(); ++i) {
        // Matches a chapter that is the file itself as well as a chapter folder above it; the
        // first match in list order wins.
        if (library::path_starts_with(f, (*chapters)[i].path))
            return OpenFileTarget{utf8_lossy(series.native()), i};
    }
    return fail("Kavrel can't read this file");
}

void register_open_files_commands(CommandTable& table) {
    table.add("take_open_files", RunMode::AtOnce, [](const Args&) -> Outcome { return Answer(Json(take_open_files())); });
    table.add("open_file_target", RunMode::Pool, [](const Args& a) -> Outcome {
        auto file = TRY(a.get<std::string>("file"));
        auto series = TRY(a.opt<std::string>("seriesPath"));
        return answer(open_file_target(file, series));
    });
}

}  // namespace kavrel
