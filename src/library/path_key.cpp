/*
 * Reduces a path to a normal text form and compares prefixes on that form. It works on the text
 * alone, so links are not followed and ".." stays as written.
 */
#include "library/path_key.h"

#include <string_view>

namespace kavrel::library {

std::string path_key(const std::filesystem::path& p) {
    std::string_view s = p.native();
    std::string key;
    key.reserve(s.size());
    if (!s.empty() && s[0] == '/') key.push_back('/');
    bool first = true;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string_view::npos) j = s.size();
        std::string_view comp = s.substr(i, j - i);
        // A "." counts only as the very first component of a relative path.
        bool keep = !comp.empty() && (comp != "." || (first && key.empty()));
        if (keep) {
            // The root slash already separates, so "/a" does not become "//a".
            if (!key.empty() && key.back() != '/') key.push_back('/');
            key.append(comp);
        }
        if (!comp.empty()) first = false;
        i = j + 1;
    }
    return key;
}

bool path_starts_with(const std::filesystem::path& p, const std::filesystem::path& prefix) {
    std::string key = path_key(p), pre = path_key(prefix);
    if (key.size() < pre.size() || key.compare(0, pre.size(), pre) != 0) return false;
    // The byte after the prefix has to be a slash, unless the prefix is the root, whose key
    // already ends with one.
    return key.size() == pre.size() || pre.ends_with('/') || key[pre.size()] == '/';
}

}  // namespace kavrel::library
