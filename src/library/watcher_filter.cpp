#include "library/watcher_filter.h"

#include <optional>

#include "lib/text.h"

namespace kavrel::library {

namespace fs = std::filesystem;

namespace {

// The path's components without the empty and "." ones that separators and spelling add.
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p)
        if (!c.empty() && c != ".") out.push_back(c);
    return out;
}

// The components of `p` below `root`, when `root` leads it component by component.
std::optional<std::vector<fs::path>> below(const std::vector<fs::path>& path, const fs::path& root) {
    const auto head = components(root);
    if (head.size() > path.size()) return std::nullopt;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (head[i] != path[i]) return std::nullopt;
    return std::vector<fs::path>(path.begin() + std::ptrdiff_t(head.size()), path.end());
}

bool inside_optimizer_output(const fs::path& p, const std::vector<fs::path>& roots) {
    const auto all = components(p);
    std::vector<fs::path> rest = all;
    for (const auto& root : roots) {
        if (auto r = below(all, root)) {
            rest = std::move(*r);
            break;
        }
    }
    for (const auto& c : rest)
        if (is_optimizer_output_name(c.native())) return true;
    return false;
}

}  // namespace

bool is_optimizer_output_name(std::string_view name) {
    if (!is_valid_utf8(name)) return false;
    const auto t = ascii_lower(trim_unicode_ws(name));
    return t.size() >= 10 && t.starts_with("optimized ");
}

bool batch_changes_library(const std::vector<fs::path>& roots, const std::vector<FsEvent>& batch) {
    for (const auto& event : batch)
        for (const auto& p : event.paths)
            if (!inside_optimizer_output(p, roots)) return true;
    return false;
}

}  // namespace kavrel::library
