/*
 * Walks a folder tree depth first and gathers labels for the document formats met, judged by file
 * extension alone. Two sets are shared by the whole recursion: the folders already entered and the
 * labels found. The second, being ordered, drops repeats and sorts the result.
 */
#include "reader/other_archive_formats.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"

namespace kavrel::reader {

namespace {

namespace fs = std::filesystem;
using FolderId = std::pair<dev_t, ino_t>;

void walk(const fs::path& folder, std::set<FolderId>& visited, std::set<std::string>& found) {
    // stat follows links, so a link and its target give the same device and inode pair.
    struct stat st{};
    // A link back up the tree would otherwise be walked until the path grows too long.
    if (::stat(folder.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        // Kept apart from ec, which ends the loop: a failed type check must not stop the walk.
        std::error_code kind_ec;
        if (entry.is_directory(kind_ec)) {
            std::string name = entry.path().filename().native();
            if (!is_valid_utf8(name)) name.clear();
            if (!library::is_generated_dir_name(name)) walk(entry.path(), visited, found);
            continue;
        }
        std::string ext = library::ext_lower(entry.path());
        if (ext == "cbr") found.insert("CBR");
        else if (ext == "pdf") found.insert("PDF");
        else if (ext == "epub") found.insert("EPUB");
    }
}

}  // namespace

std::vector<std::string> other_archive_formats(const std::filesystem::path& folder) {
    std::set<FolderId> visited;
    std::set<std::string> found;
    walk(folder, visited, found);
    return {found.begin(), found.end()};
}

}  // namespace kavrel::reader
