/*
 * Holds the editor's folder behind one mutex and loads the saved epoch. init fills both; edits_dir
 * hands out a copy of the path, and root turns its absence into an error for callers that need the
 * folder.
 */
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/text.h"
#include "page_edit/page_edit.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;

namespace {
struct Folder {
    std::mutex mutex;
    std::optional<fs::path> dir;
};
Folder& folder() {
    // Allocated on first use and never deleted, so it stays usable while other statics are
    // destroyed at exit.
    static Folder* f = new Folder();
    return *f;
}
}  // namespace

std::uint64_t parse_epoch(std::string_view text) {
    text = trim_unicode_ws(text);
    // from_chars accepts no leading plus, so one is removed first. Comparing the end pointer
    // refuses trailing text: "+12" gives 12, "12a" gives 0.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

void init(const fs::path& cache_dir) {
    auto& f = folder();
    std::lock_guard lock(f.mutex);
    if (f.dir) return;
    f.dir = cache_dir / "page-edits";
    // Read while the lock is held, so a thread that sees the folder through edits_dir also finds
    // the epoch loaded. A missing file gives epoch 0.
    std::ifstream in(*f.dir / "epoch", std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    EDIT_EPOCH.store(in ? parse_epoch(text.str()) : 0);
}

std::optional<fs::path> edits_dir() {
    auto& f = folder();
    std::lock_guard lock(f.mutex);
    return f.dir;
}

}  // namespace kavrel::page_edit

namespace kavrel::page_edit {

Result<std::filesystem::path> root() {
    auto dir = edits_dir();
    if (!dir) return fail(NOT_READY);
    return *dir;
}

}  // namespace kavrel::page_edit
