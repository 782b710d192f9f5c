#pragma once
// Front-to-back walks over the archives that are not read by ZIP index (RAR, 7z, tar, and a ZIP
// our ZIP module refused). Neither says why it failed; each call opens its own reader.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavrel::reader {

// The image entry names of the archive in byte order. A damaged archive lists the images the walk
// passed before its first error; one that cannot be opened, or whose name no reader knows, none.
std::vector<std::string> list_archive_images(const std::filesystem::path& archive);

using ArchiveImageSink = std::function<void(const std::string& name, std::vector<std::uint8_t> bytes)>;

// Hands every image entry, read whole, to `sink` in stored order; true when the whole archive
// was walked without error. Images handed over before a failure stay handed over.
bool extract_archive_images(const std::filesystem::path& archive, const ArchiveImageSink& sink);

}  // namespace kavrel::reader
