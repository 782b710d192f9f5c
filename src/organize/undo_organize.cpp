/*
 * Deletes the listed output files of one series and returns how many were removed. Entries are
 * handled in turn: one that is not an existing regular file is skipped, and the others must pass a
 * check of folder and extension before they are unlinked. The first failure ends the run with an
 * error, and files unlinked before it stay deleted.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "library/io_error.h"
#include "library/names.h"
#include "lib/text.h"
#include "organize/organize.h"

namespace kavrel::organize {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so "/a/bc" is not inside "/a/b". Equal paths count as inside.
bool is_inside(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    for (auto i = inner.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

bool is_volume_ext(const fs::path& file) {
    std::string ext = library::ext_lower(file);
    return ext == "cbz" || ext == "pdf" || ext == "cbr" || ext == "epub";
}

// A volume file, or the temporary ".part" of one that an interrupted organize left behind.
bool is_volume_or_its_temp(const fs::path& file) {
    if (is_volume_ext(file)) return true;
    // "x.cbz.part" has the stem "x.cbz" and is accepted; "x.part" is not.
    return library::ext_lower(file) == "part" && is_volume_ext(file.stem());
}

}  // namespace

Result<std::uint64_t> undo_organize_blocking(const std::string& path, const std::vector<std::string>& files) {
    std::error_code ec;
    fs::path series = fs::canonical(path, ec);
    if (ec) return fail(fmt::format("Could not open series folder: {}", library::io_error_text(ec)));
    std::uint64_t count = 0;
    for (const std::string& entry : files) {
        fs::path file(entry);
        struct stat st{};
        // A file that is already gone is not counted, so a second run over the same list returns
        // 0.
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        fs::path parent = file.parent_path();
        if (!file.has_relative_path()) return fail("Invalid output file path");
        fs::path canonical_parent = fs::canonical(parent, ec);
        if (ec) return fail(library::io_error_text(ec));
        const std::string parent_name = ascii_lower(canonical_parent.filename().native());
        // Both folders are canonical here, which the component comparison needs: a ".." or a link
        // would otherwise spoil it.
        if (!is_inside(canonical_parent, series) || !parent_name.starts_with("volumes ") || !is_volume_or_its_temp(file))
            return fail(fmt::format("Refusing to delete a file outside Kavrel output: {}", entry));
        if (::unlink(file.c_str()) != 0)
            return fail(fmt::format("Could not remove {}: {}", entry, library::io_error_text(errno)));
        ++count;
    }
    return count;
}

}  // namespace kavrel::organize
