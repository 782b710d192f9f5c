/*
 * Works out the names an optimizer run uses: where output goes, how sources are grouped into
 * units, and what each output is called. The functions keep no state and work on paths and
 * strings; one of them asks the filesystem nothing even about folders it names.
 * distinct_output_stems builds on replace_extension to cut extensions, then resolves clashes among
 * the stems. Text that ends up in keys is made valid UTF-8 on the way.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"
#include "optimize/optimize.h"

namespace fs = std::filesystem;

namespace kavrel::optimize {

fs::path optimize_output_base(const fs::path& path) {
    fs::path p = path;
    // A trailing separator names the same folder.
    if (!p.empty() && p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    // `p` serves only for the test: if the last folder is not a volume output folder, the caller
    // gets `path` back unchanged, trailing separator included.
    std::string last = p.filename().native();
    if (is_valid_utf8(last) && library::is_volume_output_dir_name(last) && p.has_parent_path() &&
        p.parent_path() != p)
        return p.parent_path();
    return path;
}

std::string optimize_unit_key(const fs::path& root, const fs::path& item, bool archive) {
    // Component-wise prefix, so "/a/b" is not a prefix of "/a/bc".
    fs::path rel = item;
    // Both paths are walked together while their components agree; the rest of `item` is then its
    // path below root. If root is not fully matched, `rel` stays the whole item path.
    auto r = root.begin(), i = item.begin();
    for (; r != root.end() && i != item.end() && *r == *i; ++r, ++i) {
    }
    // A trailing separator of root shows up as an empty last component.
    if (r != root.end() && r->empty() && std::next(r) == root.end()) ++r;
    if (r == root.end()) {
        rel.clear();
        for (; i != item.end(); ++i) rel /= *i;
    }
    if (archive) {
        std::string text = utf8_lossy(rel.native());
        for (char& c : text)
            if (c == '\\') c = '/';
        return text;
    }
    // Below root "/s", "/s/v1/001.jpg" gives "v1", while "/s/001.jpg" has a single component left
    // and gives ".".
    auto first = rel.begin();
    if (first == rel.end() || std::next(first) == rel.end()) return ".";
    return utf8_lossy(first->native());
}

std::string normalise_format(std::string_view format) {
    std::string_view t = format;
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!t.empty() && ws(t.front())) t.remove_prefix(1);
    while (!t.empty() && ws(t.back())) t.remove_suffix(1);
    // Only ASCII letters are lowered: " WebP " becomes "webp".
    return ascii_lower(trim_unicode_ws(t));
}

// Archives, "webp" and grayscale give "optimized cbz (webp, grayscale)".
std::string optimize_output_dir_name(bool has_archives, std::string_view format, bool grayscale) {
    std::string label = grayscale ? fmt::format("{}, grayscale", format) : std::string(format);
    return fmt::format("optimized {} ({})", has_archives ? "cbz" : "images", label);
}

std::string replace_extension(std::string_view name, std::string_view ext) {
    std::size_t slash = name.rfind('/');
    std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = name.rfind('.');
    std::string stem(name);
    // The dot must come after the first character of the last component, so ".hidden" keeps its
    // name and the dot in "vol.1/page" is not taken for an extension.
    if (dot != std::string_view::npos && dot > start) stem.resize(dot);
    if (ext.empty()) return stem;
    return stem + "." + std::string(ext);
}

// Stems come back in the order of `names`. "001.jpg" and "001.png" give "001" and "001_png".
std::vector<std::string> distinct_output_stems(const std::vector<std::string>& names) {
    std::vector<std::string> stems;
    stems.reserve(names.size());
    std::map<std::string, std::vector<std::size_t>> by_stem;
    for (std::size_t i = 0; i < names.size(); ++i) {
        stems.push_back(replace_extension(names[i], ""));
        by_stem[stems.back()].push_back(i);
    }
    std::set<std::string> taken;
    // All plain stems are reserved before any renaming. With "001_png.webp" also present,
    // "001.png" finds "001_png" taken and becomes "001_png_2".
    for (const auto& [stem, _] : by_stem) taken.insert(stem);
    for (auto& [stem, group] : by_stem) {
        if (group.size() < 2) continue;
        // Sorting by name makes the choice of who keeps the stem independent of input order;
        // identical names stay in input order.
        std::stable_sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
        for (std::size_t k = 1; k < group.size(); ++k) {
            const std::string& name = names[group[k]];
            std::size_t slash = name.rfind('/');
            std::string ext = ascii_lower(
                library::name_extension(std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1)));
            std::string base = ext.empty() ? stem + "_" : stem + "_" + ext;
            std::string candidate = base;
            for (int n = 2; taken.contains(candidate); ++n) candidate = fmt::format("{}_{}", base, n);
            taken.insert(candidate);
            stems[group[k]] = std::move(candidate);
        }
    }
    return stems;
}

}  // namespace kavrel::optimize
