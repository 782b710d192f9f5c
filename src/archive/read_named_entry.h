#pragma once
// One entry of an archive of any kind our readers take, found by its exact name: ZIP through its
// central directory, 7z, RAR and tar front to back.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kavrel::archive {

// The entry's decompressed bytes (a ZIP entry checked against its CRC-32). Any file that opens as
// ZIP is read by index whatever its name; others go to the reader their name picks, and a ".zip"
// or ".cbz" that our ZIP module refuses is read front to back too. Fails with the reader's text
// (the ZIP reader's for a ZIP name), or "{name}: no such entry in the archive".
Result<std::vector<std::uint8_t>> read_named_entry(const std::filesystem::path& archive, std::string_view name);

}  // namespace kavrel::archive
