/*
 * Puts an image into a CBZ volume as its first entry, and also tells whether a volume can take a
 * cover, makes previews and downloads covers. Setting a cover runs under edit_lock: the target and
 * the image are checked, a backup is taken, the new archive is written beside the old one and
 * renamed over it. The chapter listings from before and after are then compared to find where each
 * page went, and the reverse mapping is added to the backup's record for undo. The last downloaded
 * cover is shared between calls behind its own mutex.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "archive/zip_archive.h"
#include "archive/zip_writer.h"
#include "http/client.h"
#include "http/reason_phrase.h"
#include "http/service_addresses.h"
#include "image/image.h"
#include "lib/atomic_write.h"
#include "lib/digest.h"
#include "library/chapter_listing.h"
#include "library/io_error.h"
#include "library/names.h"
#include "page_edit/backup.h"
#include "page_edit/covers.h"
#include "page_edit/page_edit.h"
#include "page_edit/sources.h"
#include "reader/reader_scheme.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_AN_IMAGE = "That file isn't an image Kavrel can read (JPEG, PNG, WebP, GIF or BMP).";

// A single slot with a URL and its bytes; `mutex` guards each access to `held`.
struct LastCover {
    std::mutex mutex;
    std::optional<std::pair<std::string, std::vector<std::uint8_t>>> held;
};
LastCover& last_cover() {
    static LastCover* c = new LastCover();
    return *c;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

}  // namespace

// Returns the one zip file behind the pages. The refusal texts are meant for the user:
// cover_info_impl passes them on as the reason a volume isn't editable.
Result<fs::path> cover_target(const std::vector<UnitPage>& pages) {
    auto files = unique_files(pages);
    if (files.size() != 1) return fail("This card spans several files. Covers go into a volume that is one .cbz.");
    const auto& [path, in_archive] = files.front();
    if (!in_archive) return fail("This volume is a folder of images. Covers go into .cbz volumes.");
    if (!library::is_zip_archive(path))
        return fail("Covers go into .cbz volumes. Edit this volume's pages once to convert it to CBZ, then add the cover.");
    return path;
}

// Looks at the last path component in lower case, so "art/Cover01.JPG" counts and "cover/001.jpg"
// doesn't. The second prefix is the one set_cover_impl writes, so setting a cover again replaces
// the earlier one.
bool is_cover_entry(std::string_view name) {
    if (!library::is_image_name(name)) return false;
    auto slash = name.rfind('/');
    auto base = lower_ascii(slash == std::string_view::npos ? name : name.substr(slash + 1));
    return (base.size() >= 5 && base.starts_with("cover")) || (base.size() >= 11 && base.starts_with("!0000_cover"));
}

// The extension comes from the content, not from a file name, and is returned only if the whole
// image decodes.
Result<std::string> cover_image_ext(std::span<const std::uint8_t> bytes) {
    image::ensure_vips();
    std::string ext;
    switch (image::sniff_format(bytes)) {
        case image::Format::Png: ext = "png"; break;
        case image::Format::Jpeg: ext = "jpg"; break;
        case image::Format::Gif: ext = "gif"; break;
        case image::Format::Webp: ext = "webp"; break;
        case image::Format::Bmp: ext = "bmp"; break;
        default: return fail(NOT_AN_IMAGE);
    }
    auto img = image::Image::decode(bytes);
    if (!img) return fail(NOT_AN_IMAGE);
    // Pixels are read lazily: averaging them decodes the whole image without holding it.
    double mean = 0;
    if (vips_avg(img->vips(), &mean, nullptr) != 0) {
        // vips keeps its messages in a shared buffer; clearing it stops this one from turning up
        // in a later error.
        vips_error_clear();
        return fail(NOT_AN_IMAGE);
    }
    return ext;
}

namespace {
// `enlarge`: small images grow to fill the box (a cover slot) instead of keeping their size.
Result<std::string> fitted_jpeg_url(std::span<const std::uint8_t> bytes, image::Box box, bool enlarge, int quality) {
    // Called for its check alone: a damaged image is refused before any scaling starts.
    TRY(cover_image_ext(bytes));
    auto img = TRY(image::Image::decode(bytes));
    auto size = enlarge ? std::optional(image::fit_size(img.width(), img.height(), box))
                        : image::limit_size(img.width(), img.height(), box.width, box.height);
    // An empty size means the image stays as it is.
    if (size) img = TRY(img.reduce_box(*size));
    auto rgb = TRY(img.to_srgb8());
    auto jpeg = TRY(rgb.encode_jpeg(quality));
    return "data:image/jpeg;base64," + base64_encode(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
}
}  // namespace

Result<std::string> cover_preview(std::span<const std::uint8_t> bytes) {
    return fitted_jpeg_url(bytes, {480, 720}, true, 75);
}

Result<std::string> picture_preview(std::span<const std::uint8_t> bytes, std::uint32_t side) {
    return fitted_jpeg_url(bytes, {side, side}, false, 88);
}

Result<std::vector<std::uint8_t>> fetch_mangadex_cover(const std::string& url) {
    if (!url.starts_with(http::service_address(http::MANGADEX_UPLOADS))) return fail("Covers are only fetched from MangaDex.");
    {
        // The lock is released before the download, so a slow one doesn't hold up other callers.
        // Two calls for the same new URL may then both download it, and the later to finish stays
        // in the slot.
        auto& c = last_cover();
        std::lock_guard lock(c.mutex);
        if (c.held && c.held->first == url) return c.held->second;
    }
    http::Limits limits = http::default_limits();
    limits.total_timeout = std::chrono::seconds(60);
    http::Client client(COVER_USER_AGENT, limits);
    std::string body;
    bool too_big = false;
    // Stop reading once the body passes the limit instead of holding all of it.
    auto sink = [&](std::string_view chunk) {
        body.append(chunk);
        // A body of exactly MAX_COVER_BYTES, 40 × 1024 × 1024, still passes. The check follows the
        // append, so `body` may exceed the limit by at most one chunk.
        if (body.size() > MAX_COVER_BYTES) {
            too_big = true;
            return false;
        }
        return true;
    };
    auto r = client.exchange(http::Request{"GET", url, {}, {}}, http::ReadBody::Always, sink);
    if (!r) return fail(fmt::format("Couldn't download the cover: {}", r.error().text));
    // The status is judged first, so an error answer is reported by its code, whatever its body:
    // 404 reads as a client error, 503 as a server error.
    if (r->status >= 400 && r->status <= 599)
        return fail(fmt::format("Couldn't download the cover: HTTP status {} ({})",
                                r->status < 500 ? "client error" : "server error", http::status_text(r->status)));
    // Tested before body_error, so a download that the sink stopped is reported as too big
    // whatever else the exchange recorded.
    if (too_big) return fail(COVER_TOO_BIG);
    if (r->body_error) return fail(fmt::format("Couldn't download the cover: {}", *r->body_error));
    std::vector<std::uint8_t> bytes(body.begin(), body.end());
    auto& c = last_cover();
    std::lock_guard lock(c.mutex);
    // Reached only after a complete download; emplace drops the cover held before.
    c.held.emplace(url, bytes);
    return bytes;
}

Result<VolumeCoverInfo> cover_info_impl(const fs::path& series, const std::vector<std::uint64_t>& indices) {
    auto unit = TRY(collect_unit(series, indices));
    const auto& first = unit.pages.front();
    VolumeCoverInfo info;
    info.current = reader::reader_asset_url(series.string(), first.chapter, first.page) + "&tp=1&v=" + unit_sig(unit.pages);
    auto target = cover_target(unit.pages);
    // A volume that can't take a cover is a normal answer with `editable` false, not a failure,
    // and still carries the current image's URL.
    if (!target) {
        info.reason = target.error();
        return info;
    }
    auto zip = TRY(archive::ZipArchive::open(*target));
    info.editable = true;
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i)
        if (auto name = zip.name(i); name && is_cover_entry(*name)) info.hasCover = true;
    return info;
}

namespace {

using Positions = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

// Writes the new cover, then the remaining entries of `src` in their old order without the old
// covers. On failure the unfinished `temp` is left for the caller to remove.
Status write_cover_archive(const fs::path& temp, const fs::path& target, const archive::ZipArchive& src, std::span<const std::uint8_t> bytes,
                           const std::string& cover_name, const std::vector<std::string>& old_covers,
                           std::uint64_t pages) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(library::io_error_text(errno));
    keep_file_mode(fd, target);
    // The lambda lets each early return still reach the close below, and the writer is destroyed
    // before its descriptor is closed.
    Status st = [&]() -> Status {
        archive::ZipWriter out(fd);
        TRY(write_stored(out, cover_name, bytes));
        for (std::uint64_t i = 0; i < src.entry_count(); ++i) {
            auto name = src.name(i);
            // An entry whose name can't be had stops the write, since leaving it out would
            // silently lose data.
            if (!name) return fail("Invalid argument");
            std::string entry(*name);
            if (std::find(old_covers.begin(), old_covers.end(), entry) != old_covers.end()) continue;
            // ComicInfo is handled apart from the raw copies because it is given the new page
            // count.
            if (is_comicinfo(entry)) TRY(copy_comicinfo(out, src, i, entry, pages));
            else TRY(out.copy_raw(src, i));
        }
        return out.finish();
    }();
    // close always runs, but its error counts only if the writing went well, so the first error is
    // the one reported.
    if (::close(fd) != 0 && st) return fail(library::io_error_text(errno));
    return st;
}

}  // namespace

Result<PageEditResult> set_cover_impl(const fs::path& series, const std::vector<std::uint64_t>& indices,
                                      std::span<const std::uint8_t> bytes, std::string_view source,
                                      const std::string& title) {
    std::lock_guard lock(edit_lock());
    auto unit = TRY(collect_unit(series, indices));
    auto target = TRY(cover_target(unit.pages));
    // The image is checked before the backup is made, so a bad one leaves nothing behind.
    auto ext = TRY(cover_image_ext(bytes));
    // "!" comes before digits and letters in ASCII, and the prefix is one that is_cover_entry
    // recognises.
    auto cover_name = fmt::format("{}_{}.{}", "!0000_cover", source, ext);

    // Must be read before the rename, after which the old page positions can't be found any more.
    auto old_listing = library::list_chapters_impl(series, true);
    auto old_positions = zip_positions(old_listing, target);
    std::vector<std::string> old_covers;
    std::uint64_t images = 0;
    // "Vol.cbz" gives "Vol.cbz.part" in the same folder, so the rename stays within one file
    // system and replaces the volume in one step.
    fs::path temp = fs::path(target).replace_extension("cbz.part");
    std::string undo_id;
    {
        auto src = TRY(archive::ZipArchive::open(target));
        for (std::uint64_t i = 0; i < src.entry_count(); ++i) {
            auto name = src.name(i);
            if (!name) continue;
            if (library::is_image_name(*name)) ++images;
            if (is_cover_entry(*name)) old_covers.emplace_back(*name);
        }
        // With 20 images of which 2 are old covers, 1 + 20 - 2 gives 19. Each old cover was also
        // counted as an image, so the result is at least 1.
        std::uint64_t pages = 1 + images - old_covers.size();

        Manifest m;
        m.title = title;
        m.series_path = series.string();
        m.created = now_ms();
        m.kept = pages;
        m.deleted = old_covers.size();
        undo_id = TRY(backup({{target, true}}, {target}, {}, std::move(m)));

        auto written = write_cover_archive(temp, target, src, bytes, cover_name, old_covers, pages);
        std::error_code ec;
        if (written) fs::rename(temp, target, ec);
        if (!written || ec) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            // The volume wasn't replaced, so its backup would only offer an undo of nothing.
            if (auto dir = root()) fs::remove_all(*dir / undo_id, ignored);
            return fail(written ? library::io_error_text(ec) : written.error());
        }
    }
    bump_epoch();

    auto new_listing = library::list_chapters_impl(series, true);
    auto new_positions = zip_positions(new_listing, target);
    PageEditResult r;
    r.undoId = undo_id;
    r.kept = 1 + images - old_covers.size();
    r.deleted = old_covers.size();
    r.changedFiles = 1;
    for (const auto& [name, old] : old_positions) {
        bool was_cover = std::find(old_covers.begin(), old_covers.end(), name) != old_covers.end();
        // Old covers no longer exist under their names, so their positions lead to the new cover;
        // other pages are found by their unchanged entry name. A page without a new position gets
        // no row.
        auto it = new_positions.find(was_cover ? cover_name : name);
        if (it != new_positions.end()) r.remap.push_back({old.first, old.second, it->second.first, it->second.second});
    }
    std::sort(r.remap.begin(), r.remap.end());
    for (std::size_t i = 0; i < old_listing.size(); ++i) {
        std::optional<std::size_t> found;
        for (std::size_t j = 0; j < new_listing.size(); ++j)
            if (same_path(old_listing[i].path, new_listing[j].path) && old_listing[i].inner == new_listing[j].inner)
                found = j;
        if (found) r.chapterMap.push_back({i, *found});
    }
    // These mappings are known only after the rename, so the record written by backup is completed
    // here. If that fails, the new cover stays in place and the result is still returned.
    if (auto dir = root()) {
        auto folder = *dir / undo_id;
        if (auto m = read_manifest(folder)) {
            m->unremap.clear();
            // Undo runs the other way, so the halves swap: a page that went from (0, 0) to (0, 1)
            // is stored as 0, 1, 0, 0.
            for (const auto& e : r.remap) m->unremap.push_back({e[2], e[3], e[0], e[1]});
            m->unchapter_map.clear();
            for (const auto& [a, b] : r.chapterMap) m->unchapter_map.push_back({b, a});
            (void)write_manifest(folder, *m);
        }
    }
    return r;
}

}  // namespace kavrel::page_edit
