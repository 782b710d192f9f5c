/*
 * Stores the first folder given and creates it outside the lock, so slow storage does not hold up
 * get().
 */
#include "lib/set_once_folder.h"

#include <system_error>

namespace kavrel {

void SetOnceFolder::init(const std::filesystem::path& path) {
    std::filesystem::path dir;
    {
        std::lock_guard lock(mutex_);
        if (!path_) path_ = path;
        // A later call with another path creates the first folder again if it is gone.
        dir = *path_;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
}

std::optional<std::filesystem::path> SetOnceFolder::get() const {
    std::lock_guard lock(mutex_);
    return path_;
}

}  // namespace kavrel
