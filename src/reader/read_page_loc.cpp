/*
 * Fetches the bytes of a located page: a folder image from disk, a ZIP entry by index, any other
 * archive entry by name. For the last kind, the place in the archive's list of image names decides
 * between streaming and the extracted copy. chapter_page puts the listing in front, turning an
 * index into a location.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive/archive_reader.h"
#include "archive/page_size_cap.h"
#include "archive/regular_file.h"
#include "lib/text.h"
#include "reader/archive_cache.h"
#include "reader/page_loc.h"
#include "reader/zip_pages.h"

namespace kavrel::reader {

namespace {

namespace fs = std::filesystem;

// The first pages of a front-to-back archive are streamed so that a chapter opens without
// waiting for its extraction; later pages come from the extraction cache.
constexpr std::size_t STREAMED_PAGES = 3;

// The fallback has no extension, so mime_for_name takes such a page for a JPEG.
std::string page_name(std::string_view last_component) {
    if (last_component.empty() || last_component == "." || last_component == ".." ||
        !is_valid_utf8(last_component))
        return "page";
    return std::string(last_component);
}

// "ch1/01.jpg" gives "01.jpg"; trailing slashes go first, or the last component would be empty.
std::string entry_page_name(std::string_view entry) {
    while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
    return page_name(entry.substr(entry.rfind('/') + 1));
}

// A page file whole, when it is a regular file within the page size limit. Read straight into the
// page at its size from the descriptor (one copy); a file that grew since is read on to its end.
std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    auto file = archive::open_regular_file(path);
    if (!file) return std::nullopt;
    std::uint64_t expected = std::uint64_t(std::max<off_t>(file->stat().st_size, 0));
    // Checked before the buffer is made, so an oversized file costs no allocation.
    if (expected > archive::MAX_PAGE_BYTES) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(expected));
    std::size_t have = 0;
    // read may deliver less than asked, so each turn goes on from what is there; a call
    // interrupted by a signal is repeated.
    while (have < bytes.size()) {
        ssize_t n = ::read(file->fd(), bytes.data() + have, bytes.size() - have);
        if (n == 0) {  // it shrank
            // Cuts off the part of the buffer that was never filled.
            bytes.resize(have);
            return bytes;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        have += std::size_t(n);
    }
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(file->fd(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // Growth past the limit fails the whole page; a cut-off image is not returned.
        if (!archive::append_capped(bytes, buf, std::size_t(n))) return std::nullopt;
    }
    return bytes;
}

std::optional<Page> stream_entry(const fs::path& archive_path, const std::string& wanted) {
    auto format = archive::archive_format_for_path(archive_path);
    if (!format) return std::nullopt;
    auto reader = archive::open_archive_reader(archive_path, *format);
    if (!reader) return std::nullopt;
    auto& r = **reader;
    // Entries come in archive order, so the cost grows with the depth of the wanted one. The first
    // match by name wins, and any step other than an entry ends the search with none.
    while (r.next() == archive::ArchiveReader::Step::Entry) {
        if (!r.entry_is_dir() && r.entry_name() == wanted) {
            auto bytes = r.read_entry();
            if (!bytes) return std::nullopt;
            return Page{entry_page_name(wanted), std::move(*bytes)};
        }
        (void)r.skip_entry();
    }
    return std::nullopt;
}

std::optional<Page> read_archive_page(const library::Chapter& chapter, const std::string& wanted) {
    auto names = archive_cache::image_names(chapter.path);
    auto it = std::find(names->begin(), names->end(), wanted);
    // A name not in the list gets the list's length here, which is why the test below checks the
    // iterator too. Position 3, the fourth page, is the first to use the cache.
    std::size_t position = std::size_t(it - names->begin());
    if (it != names->end() && position >= STREAMED_PAGES) {
        if (auto dir = archive_cache::extracted_dir(chapter.path, *names)) {
            // The cached file's name depends on the position, so it must be counted in the same
            // list that extracted_dir is given.
            if (auto bytes = read_file(*dir / archive_cache::file_name(position, wanted)))
                return Page{entry_page_name(wanted), std::move(*bytes)};
        }
    }
    // Also reached when the name is not listed, or when the extraction or its file cannot be had.
    return stream_entry(chapter.path, wanted);
}

}  // namespace

std::optional<Page> read_page_loc(const library::Chapter& chapter, const PageLoc& where) {
    if (const auto* file = std::get_if<loc::File>(&where)) {
        auto bytes = read_file(file->path);
        if (!bytes) return std::nullopt;
        return Page{page_name(file->path.filename().native()), std::move(*bytes)};
    }
    if (const auto* zip = std::get_if<loc::ZipEntry>(&where)) {
        auto bytes = zip_pages::read_entry(chapter.path, zip->index);  // checked against its CRC-32
        if (!bytes) return std::nullopt;
        return Page{entry_page_name(zip->name), std::move(*bytes)};
    }
    return read_archive_page(chapter, std::get<loc::Archive>(where).name);
}

std::optional<ChapterPage> chapter_page(const library::Chapter& chapter, std::size_t index) {
    auto locs = chapter_page_locs(chapter);
    if (locs.empty()) return std::nullopt;
    // The empty check above keeps size() - 1 from wrapping; with 20 pages, index 99 reads page 19.
    auto page = read_page_loc(chapter, locs[std::min(index, locs.size() - 1)]);
    if (!page) return std::nullopt;
    return ChapterPage{std::move(page->name), std::move(page->bytes), locs.size()};
}

}  // namespace kavrel::reader
