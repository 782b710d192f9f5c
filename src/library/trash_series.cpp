#include <sys/stat.h>

#include <algorithm>
#include <fmt/format.h>

#include "library/flows_fs.h"
#include "library/flows_path.h"
#include "library/path_key.h"
#include "library/trash.h"
#include "library/trash_series.h"

namespace kavrel::library {

namespace {

std::optional<std::filesystem::path> real_location(const std::string& p) {
    if (has_nul(p)) return std::nullopt;
    std::error_code ec;
    auto real = std::filesystem::canonical(p, ec);
    if (ec) return std::nullopt;
    return real;
}

}  // namespace

Result<std::vector<std::string>> delete_series_blocking(const std::vector<std::string>& library_roots,
                                                        const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> roots;
    for (const auto& r : library_roots)
        if (auto real = real_location(r)) roots.push_back(std::move(*real));
    if (roots.empty()) return fail("Library folder not found.");

    std::vector<std::string> trashed;
    for (const auto& entry : paths) {
        auto real = real_location(entry);
        if (!real) continue;  // already gone
        // Strictly inside: a root itself, or a link whose target lies outside every root, is refused.
        bool inside = std::any_of(roots.begin(), roots.end(), [&](const std::filesystem::path& root) {
            return !same_path(*real, root) && path_starts_with(*real, root);
        });
        if (!inside) return fail(fmt::format("Refusing to delete a folder outside your library: {}", entry));
        auto st = stat_path(*real);
        // Sockets, pipes and devices are not sent to the trash, so they are not reported as handled.
        if (!st || !(S_ISDIR(st->st_mode) || S_ISREG(st->st_mode))) continue;
        if (auto moved = move_to_trash(*real); !moved)
            return fail(fmt::format("Could not delete {}: {}", entry, moved.error()));
        trashed.push_back(entry);
    }
    return trashed;
}

}  // namespace kavrel::library
