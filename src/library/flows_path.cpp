#include "library/flows_path.h"

#include <vector>

namespace kavrel::library {

namespace {

struct Component {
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
        bool leading_cur_dir = name == "." && i == 0;
        if (!name.empty() && (name != "." || leading_cur_dir)) out.push_back({name, j});
        i = j;
        while (i < s.size() && s[i] == '/') ++i;
    }
    return out;
}

bool is_name(std::string_view c) { return c != "/" && c != "." && c != ".."; }

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto ca = components(a.native());
    auto cb = components(b.native());
    if (ca.size() != cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i)
        if (ca[i].text != cb[i].text) return false;
    return true;
}

bool path_starts_with(const std::filesystem::path& p, const std::filesystem::path& base) {
    auto cp = components(p.native());
    auto cb = components(base.native());
    if (cb.size() > cp.size()) return false;
    for (std::size_t i = 0; i < cb.size(); ++i)
        if (cp[i].text != cb[i].text) return false;
    return true;
}

std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p) {
    const std::string& s = p.native();
    auto c = components(s);
    if (c.empty() || c.back().text == "/") return std::nullopt;
    if (c.size() == 1) return std::filesystem::path();
    return std::filesystem::path(s.substr(0, c[c.size() - 2].end));
}

std::optional<std::string> path_file_name(const std::filesystem::path& p) {
    auto c = components(p.native());
    if (c.empty() || !is_name(c.back().text)) return std::nullopt;
    return std::string(c.back().text);
}

std::string path_text(const std::filesystem::path& p) {
    const std::string& s = p.native();
    std::string out;
    out.reserve(s.size());
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must fall in (no overlongs,
        // no surrogates, nothing above U+10FFFF).
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        // Take the longest valid prefix; an incomplete or broken sequence becomes one U+FFFD.
        std::size_t n = 1;
        while (len && n < len && i + n < s.size()) {
            unsigned char c = byte(i + n);
            if (n == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
            ++n;
        }
        if (len && n == len) out.append(s, i, len);
        else out.append("\xEF\xBF\xBD");
        i += n;
    }
    return out;
}

}  // namespace kavrel::library
