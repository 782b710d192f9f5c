#include <sys/stat.h>

#include "lib/dir_reader.h"
#include "library/listing_cache.h"
#include "lib/text.h"

namespace kavrel::library {

DirSignature dir_stat(const std::filesystem::path& folder) {
    DirSignature sig;
    DirReader dir(folder);
    dir.each([&](const char* name, size_t len, unsigned char) {
        std::string_view n(name, len);
        if (n[0] == '.' || ascii_iequals(n, "desktop.ini") || ascii_iequals(n, "thumbs.db")) return true;
        ++sig.entry_count;
        struct stat st;
        if (::fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_mtim.tv_sec >= 0)
            sig.newest_mtime = std::max(sig.newest_mtime, std::uint64_t(st.st_mtim.tv_sec));
        return true;
    });
    return sig;
}

}  // namespace kavrel::library
