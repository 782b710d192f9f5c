#include <fmt/format.h>

#include "library/io_error.h"
#include "lib/text.h"
#include "optimize/optimize.h"

namespace fs = std::filesystem;

namespace kavrel::optimize {

Status undo_optimize_blocking(const fs::path& dir) {
    auto refuse = [&] { return fail(fmt::format("Refusing to delete a folder that is not a kavrel output: {}", dir.string())); };
    fs::path p = dir;
    if (!p.empty() && p.filename().empty()) p = p.parent_path();  // a trailing separator
    std::string last = p.filename().native();
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return refuse();
    std::string lower = ascii_lower(last);
    if (lower.size() < 10 || !lower.starts_with("optimized ")) return refuse();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return {};
    // Only folders an optimizer run made carry the marker; a user's own "optimized photos" does not.
    if (!fs::is_directory(dir / OUTPUT_MARKER, ec)) return refuse();
    fs::remove_all(dir, ec);
    if (ec) return fail(fmt::format("Could not remove {}: {}", dir.string(), library::io_error_text(ec)));
    return {};
}

}  // namespace kavrel::optimize
