/*
 * Builds a page's change key from a stat of the file that holds it. Pages of one archive share its
 * time and size, so the entry name tells them apart; for a folder page the entry stays empty.
 */
#include <sys/stat.h>

#include "lib/text.h"
#include "reader/page_loc.h"

namespace kavrel::reader {

std::optional<PageSignature> loc_signature(const std::filesystem::path& chapter_path, const PageLoc& where) {
    const std::filesystem::path* path = &chapter_path;
    std::string entry;
    if (const auto* file = std::get_if<loc::File>(&where)) path = &file->path;
    else if (const auto* zip = std::get_if<loc::ZipEntry>(&where)) entry = zip->name;
    else entry = std::get<loc::Archive>(where).name;

    struct stat st{};
    if (::stat(path->c_str(), &st) != 0) return std::nullopt;
    unsigned __int128 mtime_ns = 0;
    // A time before 1970 stays 0, as it would wrap in the unsigned type.
    if (st.st_mtim.tv_sec >= 0)
        mtime_ns = (unsigned __int128)st.st_mtim.tv_sec * 1'000'000'000u + std::uint64_t(st.st_mtim.tv_nsec);
    return PageSignature{utf8_lossy(path->native()), std::move(entry), mtime_ns, std::uint64_t(st.st_size)};
}

}  // namespace kavrel::reader
