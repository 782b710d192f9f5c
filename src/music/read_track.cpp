// One audio file's track record: tags where the reader finds them, the file's own names otherwise.
#include <sys/stat.h>

#include <fmt/format.h>

#include "lib/text.h"
#include "music/music.h"
#include "music/track_tags.h"
#include "lib/base64url.h"

namespace kavrel::music {

namespace fs = std::filesystem;

namespace {
// Seconds since 1970, following links; 0 stands for a failed stat as well as for an earlier time.
std::uint64_t mtime_of(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return std::uint64_t(st.st_mtim.tv_sec);
}
}  // namespace

std::string music_id(std::string_view path_text) { return base64url_encode(path_text); }

// Fills in what the file name gives first, then lets tags override it. Only the title has such a
// fallback: an empty tag title keeps the file's stem, while an empty artist or album stays empty.
Track read_track(const fs::path& path) {
    Track t;
    t.path = utf8_lossy(path.native());
    t.title = utf8_lossy(path.stem().native());
    t.mtime = mtime_of(path);
    std::string base = scheme_base("music");
    // Encodes t.path, already made valid UTF-8, since music_answer refuses an id that decodes to
    // anything else.
    std::string id = music_id(t.path);
    t.src = fmt::format("{}?p={}", base, id);

    bool tag_art = false;
    if (auto tags = read_file_tags(path)) {
        t.duration = tags->duration;
        if (auto& tag = tags->tag) {
            if (!tag->title.empty()) t.title = tag->title;
            t.artist = tag->artist;
            t.album = tag->album;
            t.album_artist = tag->album_artist;
            t.track = tag->track;
            t.disc = tag->disc;
            tag_art = tag->has_picture;
        }
    }
    // The folder is listed only when the tag has no picture, the same order art_answer follows.
    if (tag_art || folder_art(path.parent_path())) t.art = fmt::format("{}?p={}&art=1", base, id);
    return t;
}

}  // namespace kavrel::music
