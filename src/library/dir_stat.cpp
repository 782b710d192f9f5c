/*
 * Sums up a folder's direct entries as a count and the newest modification time. One function
 * reads the folder anew and the other uses a snapshot; both apply count_entry, so they follow the
 * same rules.
 */
#include <sys/stat.h>

#include <algorithm>

#include "lib/dir_reader.h"
#include "lib/text.h"
#include "library/listing_cache.h"
#include "library/series_snapshot.h"

namespace kavrel::library {

namespace {

// Counts one entry of the folder open as `fd`, unless it is hidden or a desktop's own file.
void count_entry(DirSignature& sig, int fd, const char* name, size_t len) {
    std::string_view n(name, len);
    if (n[0] == '.' || ascii_iequals(n, "desktop.ini") || ascii_iequals(n, "thumbs.db")) return;
    ++sig.entry_count;
    // The entry is already counted, even if its time cannot be read. Times before 1970 are
    // negative and would turn into huge values in the unsigned cast, so they are left out.
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_mtim.tv_sec >= 0)
        sig.newest_mtime = std::max(sig.newest_mtime, std::uint64_t(st.st_mtim.tv_sec));
}

}  // namespace

DirSignature dir_stat(const std::filesystem::path& folder) {
    DirSignature sig;
    DirReader dir(folder);
    dir.each([&](const char* name, size_t len, unsigned char) {
        count_entry(sig, dir.fd(), name, len);
        return true;
    });
    return sig;
}

DirSignature dir_stat_in(const DirSnapshot& folder) {
    DirSignature sig;
    if (!folder.ok()) return sig;
    for (size_t i = 0; i < folder.size(); ++i) count_entry(sig, folder.fd(), folder.name_ptr(i), folder.name(i).size());
    return sig;
}

}  // namespace kavrel::library
