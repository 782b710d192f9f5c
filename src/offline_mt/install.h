#pragma once
// Held by an install from start to end and by the removal of all models, so no two of them
// ever work on the same leg folders at once.
#include <cstdint>
#include <mutex>

namespace kavrel::offline_mt {

std::mutex& install_lock();

// Past this a download counts as damaged: real model files are tens of megabytes.
inline constexpr std::uint64_t MAX_DOWNLOAD = std::uint64_t(1) << 30;

}  // namespace kavrel::offline_mt
