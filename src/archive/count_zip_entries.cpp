/*
 * Asks ZipArchive about each entry by index, and raises zero to 1 so that an archive of folders
 * alone still counts.
 */
#include "archive/count_zip_entries.h"

#include <algorithm>

#include "archive/zip_archive.h"

namespace kavrel::archive {

unsigned count_zip_entries(const std::filesystem::path& zip) {
    auto za = ZipArchive::open(zip);
    if (!za) return 1;
    unsigned count = 0;
    for (std::uint64_t i = 0, n = za->entry_count(); i < n; ++i)
        if (za->can_open(i) && !za->is_dir(i)) ++count;
    return std::max(count, 1u);
}

}  // namespace kavrel::archive
