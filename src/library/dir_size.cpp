/*
 * Adds up the bytes below a folder in one recursive walk and, if given a map, counts file
 * extensions on the way. Both folder functions start that walk with a fresh set of device and
 * inode pairs, which all levels of the recursion share. The function taking a path as text chooses
 * between the walk, a single stat and an error by the path's kind.
 */
#include "library/dir_size.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <set>
#include <utility>
#include <vector>

#include "lib/dir_reader.h"
#include "library/names.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

using Visited = std::set<std::pair<dev_t, ino_t>>;

// Sums one folder's files, then walks its sub-folders. Only one folder is held open at a time,
// so a deep tree cannot run out of file handles.
std::uint64_t walk_size(const std::filesystem::path& folder, Visited& visited, FormatCounts* formats) {
    DirReader dir(folder);
    if (!dir.ok()) return 0;
    struct stat st;
    if (::fstat(dir.fd(), &st) == 0 && !visited.emplace(st.st_dev, st.st_ino).second) return 0;
    std::uint64_t total = 0;
    // Sub-folder names are copied and walked later, since the reader is closed before the
    // recursion starts.
    std::vector<std::string> subs;
    dir.each([&](const char* name, size_t len, unsigned char d_type) {
        if (dir.kind(name, d_type) == EntryKind::Dir) {
            subs.emplace_back(name, len);
            return true;
        }
        struct stat est;
        // An entry that cannot be examined, such as one removed since the listing, adds neither
        // bytes nor a count.
        if (::fstatat(dir.fd(), name, &est, AT_SYMLINK_NOFOLLOW) != 0) return true;
        total += std::uint64_t(est.st_size);
        if (formats) {
            std::string_view ext = name_extension({name, len});
            if (!ext.empty() && is_valid_utf8(ext)) ++(*formats)[ascii_lower(ext)];
        }
        return true;
    });
    dir = DirReader();
    for (const auto& s : subs) total += walk_size(folder / s, visited, formats);
    return total;
}

}  // namespace

std::uint64_t dir_size_and_formats(const std::filesystem::path& folder, FormatCounts& formats) {
    Visited visited;
    return walk_size(folder, visited, &formats);
}

std::uint64_t dir_size_bytes(const std::filesystem::path& folder) {
    Visited visited;
    return walk_size(folder, visited, nullptr);
}

Result<std::uint64_t> library_bytes_impl(const std::string& path) {
    switch (path_kind(path)) {
        case EntryKind::Dir: return dir_size_bytes(path);
        case EntryKind::File: {
            struct stat st;
            // A file that vanishes after its kind was read gives 0, not an error.
            return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
        }
        default: return fail(fmt::format("Not found: {}", path));
    }
}

}  // namespace kavrel::library
