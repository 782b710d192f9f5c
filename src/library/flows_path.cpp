/*
 * Cuts a path into components by text alone and answers parent and name from the last ones. Each
 * component remembers where it ends, so a parent is a prefix of the original text, not a path put
 * together again.
 */
#include "library/flows_path.h"

#include <vector>

#include "lib/text.h"

namespace kavrel::library {

namespace {

struct Component {
    // For names, a view into the string given to components, which must outlive it.
    std::string_view text;  // "/" for the root
    std::size_t end;        // offset just past the component in the path's text
};

// Splits on slashes; empty names and "." vanish, except a "." that begins a relative path.
std::vector<Component> components(std::string_view s) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!s.empty() && s[0] == '/') {
        out.push_back({s.substr(0, 1), 1});
        while (i < s.size() && s[i] == '/') ++i;
    }
    while (i < s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string_view::npos) j = s.size();
        std::string_view name = s.substr(i, j - i);
        // Only a "." at offset 0 is kept: ./a gives "." and "a", while a/./b gives "a" and "b".
        bool leading_cur_dir = name == "." && i == 0;
        if (!name.empty() && (name != "." || leading_cur_dir)) out.push_back({name, j});
        i = j;
        while (i < s.size() && s[i] == '/') ++i;
    }
    return out;
}

bool is_name(std::string_view c) { return c != "/" && c != "." && c != ".."; }

}  // namespace

std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p) {
    const std::string& s = p.native();
    auto c = components(s);
    if (c.empty() || c.back().text == "/") return std::nullopt;
    if (c.size() == 1) return std::filesystem::path();
    // In /a/b/ the components end at 1, 2 and 4; the last but one ends at 2, so the parent is /a.
    return std::filesystem::path(s.substr(0, c[c.size() - 2].end));
}

std::optional<std::string> path_file_name(const std::filesystem::path& p) {
    auto c = components(p.native());
    if (c.empty() || !is_name(c.back().text)) return std::nullopt;
    return std::string(c.back().text);
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace kavrel::library
