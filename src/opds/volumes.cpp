/*
 * Serves volume files and cover thumbnails. A reference of the form id/file goes through
 * resolve_volume, which finds the series, takes its resolved folder from the cache in Ctx and
 * accepts only a regular file inside it. serve_file then sends the file whole or the one range
 * that usable_range accepts. The cover routes pick an archive, read one image from it and hand it
 * to the thumbnail store under a key that changes with the file.
 */
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/regular_file.h"
#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"
#include "opds/opds.h"
#include "reader/thumbs.h"

namespace kavrel::opds {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t COVER_WIDTH = 400;
constexpr std::uint32_t COVER_HEIGHT = 600;

std::string leaf_name(std::string_view name) {
    const auto slash = name.rfind('/');
    auto leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
    return leaf.empty() ? std::string("cover.jpg") : std::string(leaf);
}

void answer_cover(http::ServerRequest& req, const std::optional<thumbs::Thumb>& thumb) {
    if (!thumb) {
        (void)req.respond({404, {}, "No cover"});
        return;
    }
    (void)req.respond({200, {header("Content-Type", thumb->mime)}, std::string(thumb->bytes.begin(), thumb->bytes.end())});
}

std::optional<thumbs::SourcePage> as_page(std::optional<std::pair<std::string, std::vector<std::uint8_t>>> image) {
    if (!image) return std::nullopt;
    return thumbs::SourcePage{std::move(image->first), std::move(image->second)};
}

}  // namespace

// Reads the first range of a Range header as inclusive byte positions. With a size of 1000,
// bytes=0-99 is 0 to 99, bytes=900- is 900 to 999, and bytes=-200 is the last 200 bytes, 800 to
// 999. Text that does not parse and a range outside the file give nothing, and serve_file then
// sends the whole file.
std::optional<ByteRange> usable_range(std::string_view value, std::uint64_t size) {
    // An empty file has no last byte, and size - 1 below would wrap.
    if (size == 0) return std::nullopt;
    const auto v = std::string(trim_unicode_ws(value));
    if (!std::string_view(v).starts_with("bytes=")) return std::nullopt;
    auto piece = std::string_view(v).substr(6);
    piece = piece.substr(0, piece.find(','));
    const auto range = std::string(trim_unicode_ws(piece));
    const auto dash = range.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto first = std::string_view(range).substr(0, dash);
    const auto last = std::string_view(range).substr(dash + 1);
    ByteRange r{};
    if (!first.empty()) {
        auto start = parse_unsigned(first);
        if (!start) return std::nullopt;
        r.start = *start;
        if (last.empty()) {
            r.end = size - 1;
        } else {
            auto end = parse_unsigned(last);
            if (!end) return std::nullopt;
            r.end = std::min(*end, size - 1);
        }
    } else {
        auto n = parse_unsigned(last);
        if (!n) return std::nullopt;
        // A suffix longer than the file means all of it. For bytes=-0 the start becomes size,
        // which the check at the end refuses.
        r.start = *n >= size ? 0 : size - *n;
        r.end = size - 1;
    }
    if (r.start >= size || r.start > r.end) return std::nullopt;
    return r;
}

// Remembers the canonical folder of each series, for one series list at a time; a different list
// empties the cache. The path is resolved outside the lock, so a slow disk does not hold up other
// requests.
std::optional<fs::path> Ctx::volume_dir(const SeriesEntry& entry) {
    const auto list = series();
    {
        std::lock_guard lock(volume_dirs_mutex);
        if (volume_dirs_for != list) {
            volume_dirs.clear();
            volume_dirs_for = list;
        }
        if (auto it = volume_dirs.find(entry.dir); it != volume_dirs.end()) return it->second;
    }
    std::error_code ec;
    auto dir = fs::canonical(entry.dir, ec);
    if (ec) return std::nullopt;
    std::lock_guard lock(volume_dirs_mutex);
    // Another thread may have switched the cache to another list meanwhile. The result still
    // serves this caller but must not be stored among that list's entries.
    if (volume_dirs_for == list) volume_dirs.insert_or_assign(entry.dir, dir);
    return dir;
}

// Splits at the first slash while still encoded, so an encoded slash in the id does not move the
// split. The file name is checked after decoding, or %2F and %2e%2e would go unnoticed. Even a
// name such as a..b.cbz is refused.
std::optional<fs::path> resolve_volume(Ctx& ctx, std::string_view reference) {
    const auto slash = reference.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto id = percent_decode(reference.substr(0, slash));
    const auto file = percent_decode(reference.substr(slash + 1));
    if (file.find_first_of("/\\") != std::string::npos || file.find("..") != std::string::npos || has_control_char(file))
        return std::nullopt;
    auto series = ctx.find_series(id);
    if (!series) return std::nullopt;
    const auto dir = ctx.volume_dir(*series);
    if (!dir) return std::nullopt;
    // A file of the resolved folder itself is inside it: only a link needs following.
    const auto joined = *dir / file;
    // lstat does not follow a link; stat would report the target as a regular file, and the folder
    // check below would be skipped.
    struct stat st {};
    if (::lstat(joined.c_str(), &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) return joined;
    if (!S_ISLNK(st.st_mode)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(joined, ec)) return std::nullopt;
    // The resolved target is returned instead of the link, so the path that was checked is the one
    // used later.
    const auto path = fs::canonical(joined, ec);
    if (ec) return std::nullopt;
    // Component-wise prefix: the file must sit inside the series' volume folder.
    auto d = dir->begin();
    auto p = path.begin();
    for (; d != dir->end(); ++d, ++p) {
        // Compared as text, /lib/AB/1.cbz would count as inside /lib/A; as whole components AB and
        // A differ.
        if (p == path.end() || *d != *p) return std::nullopt;
    }
    return path;
}

void serve_file(http::ServerRequest& req, Ctx& ctx, std::string_view reference) {
    const auto path = resolve_volume(ctx, reference);
    if (!path) {
        (void)req.respond({404, {}, "Not found"});
        return;
    }
    const auto type = std::string(acquisition_mime(*path));
    // The opened file tells its size; one that does not open is looked at by its name.
    auto file = archive::open_regular_file(*path);
    struct stat st {};
    if (file) {
        st = file->stat();
    } else if (::stat(path->c_str(), &st) != 0) {
        (void)req.respond({404, {}, "Not found"});
        return;
    }
    const auto size = std::uint64_t(st.st_size);
    // Answered before Range is read, so HEAD reports the full size with 200 even when a range is
    // asked for.
    if (req.method() == "HEAD") {
        (void)req.respond({200,
                           {header("Content-Type", type), header("Accept-Ranges", "bytes"),
                            header("Content-Length", std::to_string(size))},
                           ""});
        return;
    }
    std::optional<ByteRange> range;
    if (auto value = req.header("Range")) range = usable_range(*value, size);
    if (!file) {
        (void)req.respond(range ? http::Reply{416, {}, "Range error"} : http::Reply{404, {}, "Not found"});
        return;
    }
    // Sent by the kernel from the file, so a download never passes through a buffer of ours.
    const int fd = file->release();
    // The file object has given up the descriptor, so each path from here has to hand fd to
    // respond_file.
    std::vector<http::Header> headers{header("Content-Type", type), header("Accept-Ranges", "bytes")};
    if (!range) {
        (void)req.respond_file(200, headers, fd, 0, size);
        return;
    }
    // Both ends are included, so bytes 0 to 99 are 100 bytes, hence the + 1 in the length below.
    headers.push_back(header("Content-Range", fmt::format("bytes {}-{}/{}", range->start, range->end, size)));
    (void)req.respond_file(206, headers, fd, range->start, range->end - range->start + 1);
}

// Looks at all entries but reads only the chosen one. Byte order puts 10.jpg before 2.jpg, and of
// two equal names the first stays. If the chosen image cannot be read there is no result; the next
// one is not tried.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> first_image_in_zip(const fs::path& path) {
    auto zip = archive::ZipArchive::open(path);
    if (!zip) return std::nullopt;
    std::optional<std::pair<std::string, std::uint64_t>> first;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        if (!zip->can_open(i) || zip->is_dir(i)) continue;
        auto name = zip->name(i);
        if (!name || !library::is_image_name(*name)) continue;
        // Byte order, so covers added in front ("!0000_cover…") win over the pages.
        if (!first || *name < first->first) first = std::pair{std::string(*name), i};
    }
    if (!first) return std::nullopt;
    auto bytes = zip->read(first->second);
    if (!bytes) return std::nullopt;
    return std::pair{leaf_name(first->first), std::move(*bytes)};
}

// Takes the first image in stored order without comparing names, so unlike first_image_in_zip the
// result depends on how the archive was packed. A step that gives no entry, for whatever reason,
// ends the search.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> first_image_in_archive(const fs::path& path) {
    auto format = archive::archive_format_for_path(path);
    if (!format) return std::nullopt;
    auto reader = archive::open_archive_reader(path, *format);
    if (!reader) return std::nullopt;
    while ((*reader)->next() == archive::ArchiveReader::Step::Entry) {
        if ((*reader)->entry_is_dir() || !library::is_image_name((*reader)->entry_name())) continue;
        auto name = leaf_name((*reader)->entry_name());
        auto bytes = (*reader)->read_entry();
        if (!bytes) return std::nullopt;
        return std::pair{std::move(name), std::move(*bytes)};
    }
    return std::nullopt;
}

// Size and modification time are part of the key, so a changed file gets a new thumbnail: 2048
// bytes modified at second 90 give opds|/lib/A/1.cbz|2048|90. If stat fails both are 0.
std::string thumb_key(const fs::path& path) {
    struct stat st {};
    std::uint64_t size = 0, mtime = 0;
    if (::stat(path.c_str(), &st) == 0) {
        size = std::uint64_t(st.st_size);
        mtime = st.st_mtime < 0 ? 0 : std::uint64_t(st.st_mtime);
    }
    return fmt::format("opds|{}|{}|{}", utf8_lossy(path.native()), size, mtime);
}

// Uses the first cbz or epub in the order volume_files returns them. The first cbr serves only
// when there is no such file or it yields no image.
void serve_cover(http::ServerRequest& req, Ctx& ctx, std::string_view id) {
    auto series = ctx.find_series(percent_decode(id));
    if (!series) return answer_cover(req, std::nullopt);
    std::optional<fs::path> zip, rar;
    for (const auto& file : library::volume_files(series->dir)) {
        const auto ext = library::ext_lower(file);
        if (!zip && (ext == "cbz" || ext == "epub")) zip = file;
        if (!rar && ext == "cbr") rar = file;
    }
    const auto source = zip ? zip : rar;
    if (!source) return answer_cover(req, std::nullopt);
    answer_cover(req, thumbs::get_or_make(thumb_key(*source), COVER_WIDTH, COVER_HEIGHT, [&] {
                     std::optional<std::pair<std::string, std::vector<std::uint8_t>>> image;
                     if (zip) image = first_image_in_zip(*zip);
                     if (!image && rar) image = first_image_in_archive(*rar);
                     return as_page(std::move(image));
                 }));
}

void serve_volume_cover(http::ServerRequest& req, Ctx& ctx, std::string_view reference) {
    const auto path = resolve_volume(ctx, reference);
    if (!path) return answer_cover(req, std::nullopt);
    const auto ext = library::ext_lower(*path);
    answer_cover(req, thumbs::get_or_make(thumb_key(*path), COVER_WIDTH, COVER_HEIGHT, [&] {
                     if (ext == "cbz" || ext == "epub") return as_page(first_image_in_zip(*path));
                     if (ext == "cbr") return as_page(first_image_in_archive(*path));
                     return std::optional<thumbs::SourcePage>{};
                 }));
}

}  // namespace kavrel::opds
