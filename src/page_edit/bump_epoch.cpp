#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "lib/atomic_write.h"
#include "lib/log.h"
#include "page_edit/page_edit.h"

namespace kavrel::page_edit {

void bump_epoch() {
    // One writer at a time, so the file ends with the newest value.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::uint64_t now = ms > 0 ? std::uint64_t(ms) : 0;
    EDIT_EPOCH.store(now);
    auto dir = edits_dir();
    if (!dir) return;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (auto st = write_file_atomic(*dir / "epoch", *dir / "epoch.tmp", fmt::format("{}", now)); !st)
        log_warn("page_edit", fmt::format("cannot store the edit epoch: {}", st.error()));
}

}  // namespace kavrel::page_edit
