// Which paths a companion's task may name: only those inside the library roots. A task may name
// files the front end then acts on (deleting pages, moving a series), so every text that is a
// path, by its key or its place, is checked, and one that only looks like a path as well.
#include <algorithm>
#include <initializer_list>

#include "library/flows_fs.h"
#include "library/path_key.h"
#include "library/text.h"
#include "opds/companion.h"

namespace kavrel::opds {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_form(const std::string& text) {
    const fs::path p(text);
    if (!p.is_absolute() || library::has_nul(p)) return std::nullopt;
    std::error_code ec;
    auto canon = fs::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    return canon;
}

// How a text is read at its place in the parameters.
enum class Role {
    Free,          // not named as a path: checked only when it looks like one
    Path,          // a file or series folder: strictly inside a root
    Folder,        // a destination folder: a root itself will do
    ArchiveEntry,  // a name inside an archive, never a file of its own
};

bool inside_a_root(const std::string& text, const std::vector<fs::path>& roots, bool root_itself) {
    const auto path = canonical_form(text);
    if (!path) return false;
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
        return library::path_starts_with(*path, root) && (root_itself || !library::same_path(*path, root));
    });
}

// `key` is `word` in any case, or ends with it as its last camel-case or snake-case part
// ("destDir", "dest_dir"), so "profile" or "direction" are not taken for a file or a folder.
bool key_names(std::string_view key, std::string_view word) {
    if (library::ascii_lower(key) == word) return true;
    if (key.size() <= word.size()) return false;
    const std::string_view tail = key.substr(key.size() - word.size());
    const char first = tail.front();
    if (first == library::ascii_lower(first) && key[key.size() - word.size() - 1] != '_') return false;
    return library::ascii_lower(tail) == word;
}

bool key_names_any(std::string_view key, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return key_names(key, w); });
}

// Keys spelled like a path ("path", "chapterPath", "destDir", "seriesPath", "files" ...) name
// one, so a shape the task runners do not read yet is checked rather than let through.
Role role_of_key(std::string_view key, const Json& object, Role outer) {
    if (key == "entry") {
        // A picked page: a file of its own, or a name inside the archive at chapterPath.
        auto in_archive = object.find("inArchive");
        return in_archive != object.end() && in_archive->is_boolean() && in_archive->get<bool>() ? Role::ArchiveEntry
                                                                                                 : Role::Path;
    }
    if (key_names_any(key, {"dest", "destination", "dir", "dirs", "folder", "folders", "root", "roots"}))
        return Role::Folder;
    const std::string lower = library::ascii_lower(key);
    if (lower.ends_with("path") || lower.ends_with("paths") || key_names_any(key, {"file", "files"})) return Role::Path;
    return outer == Role::ArchiveEntry ? Role::Free : outer;  // what lies inside a path-named value is a path
}

bool looks_like_path(std::string_view text) {
    return text.starts_with('/') || text.starts_with('~') || library::ascii_lower(text.substr(0, 5)) == "file:";
}

bool text_allowed(const std::string& text, Role role, const std::vector<fs::path>& roots) {
    switch (role) {
    case Role::ArchiveEntry: return true;
    case Role::Path: return inside_a_root(text, roots, false);
    case Role::Folder: return inside_a_root(text, roots, true);
    case Role::Free: return !looks_like_path(text) || inside_a_root(text, roots, false);
    }
    return false;
}

// The array form of a picked page: [chapterPath, entry, inArchive].
bool is_page_triple(const Json& value) {
    return value.size() == 3 && value[0].is_string() && value[1].is_string() && value[2].is_boolean();
}

bool paths_inside(const Json& value, Role role, const std::vector<fs::path>& roots) {
    if (value.is_string()) return text_allowed(value.get_ref<const std::string&>(), role, roots);
    if (value.is_array()) {
        if (is_page_triple(value)) {
            const Role entry = value[2].get<bool>() ? Role::ArchiveEntry : Role::Path;
            return paths_inside(value[0], Role::Path, roots) && paths_inside(value[1], entry, roots);
        }
        return std::all_of(value.begin(), value.end(), [&](const Json& v) { return paths_inside(v, role, roots); });
    }
    if (!value.is_object()) return true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!paths_inside(*it, role_of_key(it.key(), value, role), roots)) return false;
    }
    return true;
}

}  // namespace

bool params_paths_inside(const Json& params, const std::vector<std::string>& roots) {
    std::vector<fs::path> canonical_roots;
    for (const auto& r : roots) {
        if (auto c = canonical_form(r)) canonical_roots.push_back(std::move(*c));
    }
    return paths_inside(params, Role::Free, canonical_roots);
}

}  // namespace kavrel::opds
