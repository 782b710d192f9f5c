// The `music` scheme: audio files with byte ranges and cover art, only under the declared folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "lib/text.h"
#include "music/byte_range.h"
#include "music/music.h"
#include "music/music_roots.h"
#include "music/track_tags.h"
#include "lib/base64url.h"

namespace kavrel::music {

namespace fs = std::filesystem;

namespace {

// One answer carries at most this much of a file, whatever the range asked for.
constexpr std::uint64_t MAX_RANGE_BYTES = 2 * 1024 * 1024;

SchemeResponse status_only(int status) {
    SchemeResponse r;
    r.status = status;
    return r;
}

// id is a view into the request's uri and is valid only as long as that string lives.
struct MusicQuery {
    std::string_view id;
    bool art = false;
};

// Splits what follows "?" at "&" and each piece at its first "=". Nothing is percent-decoded,
// which base64url text does not need. "?p=QUJD&art=1" gives id "QUJD" and art true; a repeated p
// keeps the last value, and a piece without "=" is ignored.
MusicQuery parse_query(std::string_view uri) {
    MusicQuery q;
    auto mark = uri.find('?');
    if (mark == std::string_view::npos) return q;
    std::string_view query = uri.substr(mark + 1);
    while (true) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view key = piece.substr(0, eq), value = piece.substr(eq + 1);
            if (key == "p") q.id = value;
            else if (key == "art" && value == "1") q.art = true;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return q;
}

const char* audio_type(const fs::path& path) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 11> TYPES = {{
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"alac", "audio/mp4"},
        {"aac", "audio/aac"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg; codecs=opus"},
        {"flac", "audio/flac"},
        {"aif", "audio/aiff"},
        {"aiff", "audio/aiff"},
    }};
    std::string ext = path.extension().string();
    // substr(1) on an empty view would throw, so a path without an extension goes through as an
    // empty one and gets the default type.
    std::string lower = ascii_lower(ext.empty() ? std::string_view() : std::string_view(ext).substr(1));
    for (const auto& [e, type] : TYPES)
        if (lower == e) return type;
    return "application/octet-stream";
}

// Looks at whole components: "/music/../x.mp3" climbs, while a name such as "a..b.mp3" does not.
bool climbs(const fs::path& path) {
    return std::ranges::any_of(path, [](const fs::path& c) { return c == ".."; });
}

// The Range header as it counts: nullopt when absent or when it holds a byte outside visible
// ASCII and tab (such a header is ignored, as if it were not there).
std::optional<std::string> range_header(const SchemeRequest& request) {
    for (const auto& [name, value] : request.headers) {
        if (!ascii_iequals(name, "Range")) continue;
        for (unsigned char c : value)
            if ((c < 32 || c > 126) && c != '\t') return std::nullopt;
        // The first Range header decides; later ones are not looked at.
        return value;
    }
    return std::nullopt;
}

// read may return fewer bytes than asked, so it loops until n are in. End of file before that
// counts as failure, as does an error other than an interrupted call.
bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        ssize_t got = ::read(fd, out, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= std::size_t(got);
    }
    return true;
}

// Appends until end of file. On failure out keeps what was read so far, so callers must drop it.
bool read_all(int fd, std::vector<std::uint8_t>& out) {
    std::uint8_t chunk[65536];
    while (true) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.insert(out.end(), chunk, chunk + got);
    }
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

MusicAnswer status_answer(int status) {
    MusicAnswer a;
    a.response.status = status;
    return a;
}

// Opens the resolved path, the one that was checked, but takes the content type from the requested
// name. On success the answer owns the open descriptor and carries the offset and length to send;
// the body stays empty for the caller to fill or stream.
MusicAnswer audio_answer(const fs::path& path, const fs::path& real, const SchemeRequest& request, RangeAnswer ranges) {
    MusicAnswer a;
    a.file = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (a.file < 0) return status_answer(404);
    struct stat st;
    // An empty file and a failed fstat both count as length 0.
    std::uint64_t length = ::fstat(a.file, &st) == 0 && st.st_size > 0 ? std::uint64_t(st.st_size) : 0;

    SchemeResponse& r = a.response;
    r.headers = {{"Content-Type", audio_type(path)}, {"Accept-Ranges", "bytes"}};
    auto header = range_header(request);
    if (!header) {
        r.status = 200;
        a.length = length;
        a.whole = true;
        return a;
    }
    auto range = parse_byte_range(*header, length);
    // No bytes follow a 416. The file is closed and set to -1, which tells callers the answer is
    // complete and keeps the destructor from closing it again.
    if (!range) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", length));
        ::close(std::exchange(a.file, -1));
        return a;
    }
    // Both ends are inclusive. For a range of 0 to 4999999, ToTheEnd keeps 4999999 and sends
    // 5000000 bytes; otherwise end is 0 + 2097152 - 1 = 2097151 and a.length is 2097152.
    // Content-Range states the shortened end, so the client can ask for the rest.
    std::uint64_t end = ranges == RangeAnswer::ToTheEnd ? range->end : std::min(range->end, range->start + MAX_RANGE_BYTES - 1);
    r.status = 206;
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range->start, end, length));
    a.offset = range->start;
    a.length = end - range->start + 1;
    return a;
}

// The picture in the file's tag wins over a cover in the folder. The folder searched is that of
// the requested path, not of the resolved one, so a linked track uses the cover beside the link.
// Art comes back in the body with file left at -1.
MusicAnswer art_answer(const fs::path& path, const fs::path& real) {
    MusicAnswer a;
    SchemeResponse& r = a.response;
    if (auto picture = read_tag_picture(real)) {
        r.headers = {{"Content-Type", picture->mime}, {"Cache-Control", "max-age=86400"}};
        r.body = std::move(picture->bytes);
    } else {
        auto cover = folder_art(path.parent_path());
        // Only the track has passed the root check; the cover may itself be a link leading
        // elsewhere, so it needs its own.
        if (!cover || !resolves_under_roots(*cover)) return status_answer(404);
        Fd file{::open(cover->c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0 || !read_all(file.fd, r.body)) return status_answer(404);
        bool png = ascii_lower(cover->extension().string()) == ".png";
        r.headers = {{"Content-Type", png ? "image/png" : "image/jpeg"}, {"Cache-Control", "max-age=86400"}};
    }
    r.status = 200;
    return a;
}

}  // namespace

// Leaves -1 in the source so that its destructor does not close the descriptor now owned here.
MusicAnswer::MusicAnswer(MusicAnswer&& o) noexcept
    : response(std::move(o.response)), file(std::exchange(o.file, -1)), offset(o.offset), length(o.length),
      whole(o.whole) {}

MusicAnswer::~MusicAnswer() {
    if (file >= 0) ::close(file);
}

// The steps run from cheap to costly: decode the id, look at the name, then resolve it on disk. An
// undecodable id or a missing file gives 404, a refused path 403. Art requests also name the audio
// file, never the picture, so they pass the same checks.
MusicAnswer music_answer(const SchemeRequest& request, RangeAnswer ranges) {
    MusicQuery query = parse_query(request.uri);
    auto decoded = base64url_decode(query.id);
    if (!decoded || !is_valid_utf8(*decoded)) return status_answer(404);
    fs::path path(std::move(*decoded));
    // climbs must come before the root check, whose text comparison takes ".." for a plain name:
    // "/music/../etc/a.mp3" would match root "/music" there.
    if (!is_audio(path) || climbs(path)) return status_answer(403);
    fs::path real;
    switch (check_under_roots(path, &real)) {
        case RootCheck::Outside: return status_answer(403);
        case RootCheck::Missing: return status_answer(404);
        case RootCheck::Inside: break;
    }
    return query.art ? art_answer(path, real) : audio_answer(path, real, request, ranges);
}

// Turns an answer into one held fully in memory. The descriptor stays with a, whose destructor
// closes it on every return.
SchemeResponse scheme_response(const SchemeRequest& request) {
    MusicAnswer a = music_answer(request);
    // No open file means the answer is already complete: a refusal, a 416 or a picture.
    if (a.file < 0) return std::move(a.response);
    SchemeResponse r = std::move(a.response);
    if (a.whole) {
        // Whatever the file holds now, however its size changed since it was measured.
        if (a.length > 0) r.body.reserve(a.length);
        if (!read_all(a.file, r.body)) return status_only(500);
    } else {
        if (::lseek(a.file, off_t(a.offset), SEEK_SET) < 0) return status_only(500);
        r.body.resize(a.length);
        // Content-Range already promises exactly these bytes, so a file that has shrunk gives 500
        // rather than a short body.
        if (!read_exact(a.file, r.body.data(), r.body.size())) return status_only(500);
    }
    r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
    return r;
}

}  // namespace kavrel::music
