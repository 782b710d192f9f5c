#pragma once
// Sending library folders to the desktop trash (the freedesktop.org trash layout, through GIO).
#include <filesystem>

#include "lib/result.h"

namespace kavrel::library {

// Moves one file or folder to the user's trash; fails with the trash facility's own text.
Status move_to_trash(const std::filesystem::path& p);

}  // namespace kavrel::library
