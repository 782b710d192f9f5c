// Which files are music, how folders are walked for them and where a folder's cover picture is.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "lib/dir_reader.h"
#include "lib/text.h"
#include "music/music.h"

namespace kavrel::music {

namespace fs = std::filesystem;

namespace {
constexpr std::array<std::string_view, 11> AUDIO_EXTENSIONS = {"mp3", "m4a",  "aac",  "wav",  "ogg", "oga",
                                                               "aif", "flac", "opus", "aiff", "alac"};
// Priority order; "jpeg" is deliberately not among them.
constexpr std::array<std::string_view, 8> COVER_NAMES = {"cover.jpg", "cover.png", "folder.jpg", "folder.png",
                                                         "front.jpg", "front.png", "album.jpg",  "album.png"};

enum class OwnKind { Skip, Dir, File };

// The entry's own type: a symbolic link is a link, never what it points at.
OwnKind own_kind(const DirReader& dir, const char* name, unsigned char d_type) {
    switch (d_type) {
        case DT_DIR: return OwnKind::Dir;
        case DT_REG: return OwnKind::File;
        case DT_UNKNOWN: break;
        default: return OwnKind::Skip;
    }
    struct stat st;
    if (::fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return OwnKind::Skip;
    return S_ISDIR(st.st_mode) ? OwnKind::Dir : S_ISREG(st.st_mode) ? OwnKind::File : OwnKind::Skip;
}
}  // namespace

bool is_audio(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext.size() < 2) return false;
    std::string lower = ascii_lower(std::string_view(ext).substr(1));
    for (auto a : AUDIO_EXTENSIONS)
        if (lower == a) return true;
    return false;
}

void walk(const fs::path& folder, std::vector<fs::path>& list) {
    DirReader dir(folder);
    if (!dir.ok()) return;
    dir.each([&](const char* name, size_t, unsigned char d_type) {
        if (name[0] == '.') return true;
        switch (own_kind(dir, name, d_type)) {
            case OwnKind::Dir: walk(folder / name, list); break;
            case OwnKind::File:
                if (fs::path p = folder / name; is_audio(p)) list.push_back(std::move(p));
                break;
            case OwnKind::Skip: break;
        }
        return true;
    });
}

std::optional<fs::path> folder_art(const fs::path& folder) {
    DirReader dir(folder);
    if (!dir.ok()) return std::nullopt;
    // The first entry in listing order for each name; the best name wins.
    std::array<std::optional<fs::path>, COVER_NAMES.size()> found;
    dir.each([&](const char* name, size_t length, unsigned char) {
        std::string lower = ascii_lower(utf8_lossy(std::string_view(name, length)));
        for (std::size_t i = 0; i < COVER_NAMES.size(); ++i)
            if (lower == COVER_NAMES[i] && !found[i]) found[i] = folder / name;
        return true;
    });
    for (auto& f : found)
        if (f) return std::move(f);
    return std::nullopt;
}

}  // namespace kavrel::music
