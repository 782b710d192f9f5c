#include <tbb/parallel_for.h>

#include "music/music.h"

namespace kavrel::music {

std::vector<Track> music_scan(const std::vector<std::string>& roots) {
    std::vector<std::filesystem::path> paths;
    for (const auto& root : roots) walk(root, paths);
    // Reading tags is the slow part; each result lands at its file's place in the list.
    std::vector<Track> tracks(paths.size());
    tbb::parallel_for(std::size_t(0), paths.size(), [&](std::size_t i) { tracks[i] = read_track(paths[i]); });
    return tracks;
}

}  // namespace kavrel::music
