#pragma once
// The background-music library: track records of the audio files under the user's music folders,
// and the `music` scheme that serves those files (with byte ranges) and their cover art.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/scheme.h"

namespace kavrel::music {

struct Track {
    std::string path;
    std::string src;
    std::string art;
    std::string title;
    std::string artist;
    std::string album;
    std::string album_artist;
    std::uint32_t track = 0;
    std::uint32_t disc = 0;
    double duration = 0;
    std::uint64_t mtime = 0;
    bool operator==(const Track&) const = default;
};
KAVREL_JSON_RECORD(Track, path, src, art, title, artist, album, album_artist, track, disc, duration, mtime)

// URL-safe Base64 without padding of the path text; the `p` of the track's addresses.
std::string music_id(std::string_view path_text);

// Audio by the extension after the last dot, ignoring ASCII case.
bool is_audio(const std::filesystem::path& path);

// Appends the audio files under `folder`: entries' own types (links are not followed), names
// beginning with "." skipped, each sub-folder walked where it is met.
void walk(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list);

// The folder's cover picture by name priority (cover, folder, front, album; .jpg before .png).
std::optional<std::filesystem::path> folder_art(const std::filesystem::path& folder);

// One track record; a file the tag reader cannot read keeps the defaults. Never fails.
Track read_track(const std::filesystem::path& path);

// Every audio file under the roots, in walk order, tags read in parallel.
std::vector<Track> music_scan(const std::vector<std::string>& roots);

// Replaces the folders whose files the scheme serves; an empty list serves nothing.
void music_set_roots(std::vector<std::string> roots);

// One `music` answer before the audio bytes are read, so a host can stream them from the open
// file instead of holding a large file in memory. `response` holds the status and headers (and
// the whole body of art, refusals and 416); with `file` open the body is the stretch
// [offset, offset + length) of it, and "Content-Length" is left to whoever sends that stretch.
struct MusicAnswer {
    SchemeResponse response;
    int file = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // the whole file: the size its metadata gave
    bool whole = false;        // the whole file, read to its end
    MusicAnswer() = default;
    MusicAnswer(MusicAnswer&& o) noexcept;
    MusicAnswer& operator=(MusicAnswer&&) = delete;
    ~MusicAnswer();
};
// Capped: a range answer carries at most 2 MiB, as the scheme's in-memory answers do. ToTheEnd:
// it runs to the range's end, for a host that streams it (the window's media backend stops at the
// end of a short answer instead of asking for the rest).
enum class RangeAnswer { Capped, ToTheEnd };
MusicAnswer music_answer(const SchemeRequest& request, RangeAnswer ranges = RangeAnswer::Capped);

// Answers one `music` request: the audio (whole, or one byte range of at most 2 MiB) or, with
// art=1, the cover picture. Refusals are statuses with an empty body.
SchemeResponse scheme_response(const SchemeRequest& request);

void register_music_commands(CommandTable& table);

}  // namespace kavrel::music
