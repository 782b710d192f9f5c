#include "library/walk.h"

#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include "lib/dir_reader.h"
#include "library/io_error.h"
#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"

namespace kavrel::library {

namespace {

struct Item {
    std::string name;
    EntryKind kind;
};

using Visited = std::set<std::pair<dev_t, ino_t>>;

// Lists `folder` and hands each non-folder entry to `take`, entering sub-folders depth first.
// A folder already walked (reached again through a link) is not walked a second time.
template <class Take>
Status walk(const std::filesystem::path& folder, Visited& visited, Take& take) {
    DirReader dir(folder);
    if (!dir.ok()) return fail(io_error_text(errno));
    struct stat st;
    if (::fstat(dir.fd(), &st) == 0 && !visited.emplace(st.st_dev, st.st_ino).second) return {};
    // Read the whole folder first so no handle stays open while sub-folders are walked.
    std::vector<Item> items;
    dir.each([&](const char* name, size_t len, unsigned char d_type) {
        items.push_back(Item{std::string(name, len), dir.kind(name, d_type)});
        return true;
    });
    dir = DirReader();
    for (const Item& it : items) {
        std::filesystem::path p = folder / it.name;
        if (it.kind == EntryKind::Dir) {
            std::string_view name = is_valid_utf8(it.name) ? std::string_view(it.name) : std::string_view();
            if (!is_generated_dir_name(name)) TRY(walk(p, visited, take));
        } else {
            take(std::move(p), it);
        }
    }
    return {};
}

}  // namespace

Status collect_cbz_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
    Visited visited;
    auto take = [&](std::filesystem::path p, const Item&) {
        if (is_zip_archive(p)) out.push_back(std::move(p));
    };
    return walk(folder, visited, take);
}

Status collect_images_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
    Visited visited;
    auto take = [&](std::filesystem::path p, const Item& it) {
        std::string_view name = is_valid_utf8(it.name) ? std::string_view(it.name) : std::string_view();
        if (it.kind == EntryKind::File && is_image_name(name)) out.push_back(std::move(p));
    };
    return walk(folder, visited, take);
}

}  // namespace kavrel::library
