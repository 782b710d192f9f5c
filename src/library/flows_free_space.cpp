#include <sys/statvfs.h>

#include <cerrno>

#include "library/flows.h"
#include "library/flows_fs.h"
#include "library/io_error.h"

namespace kavrel::library {

Result<std::uint64_t> flow_free_space_blocking(const std::string& path) {
    if (has_nul(path)) return fail(NUL_IN_PATH);
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return fail(io_error_text(errno));
    // What an ordinary user can still write: blocks reserved for root are not counted.
    return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

}  // namespace kavrel::library
