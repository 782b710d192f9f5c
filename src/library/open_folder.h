#pragma once
// Opening a library folder in the desktop's file manager.
#include <string>

#include "lib/result.h"

namespace kavrel::library {

// Refuses names that look like application bundles or packages (by extension, before any look at
// the disk), relative paths and anything but a folder with "Not a folder."; then hands the folder
// to the desktop's default handler and returns without waiting for it.
Status open_folder(const std::string& path);

}  // namespace kavrel::library
