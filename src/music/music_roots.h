#pragma once
// The folders whose files the `music` scheme may serve.
#include <filesystem>

namespace kavrel::music {

// True when `path` lies under one of the roots, compared component by component, and its real
// location (links resolved) lies under the real location of one of them. `path` must name an
// existing file; a path that climbs with ".." is refused by the caller before this.
enum class RootCheck { Inside, Outside, Missing };
RootCheck check_under_roots(const std::filesystem::path& path, std::filesystem::path* resolved);

// Only the real-location half of the check, for a file found beside an admitted track.
bool resolves_under_roots(const std::filesystem::path& path);

}  // namespace kavrel::music
