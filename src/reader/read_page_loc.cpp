#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive/archive_reader.h"
#include "archive/zip_archive.h"
#include "library/text.h"
#include "reader/archive_cache.h"
#include "reader/page_loc.h"

namespace kavrel::reader {

namespace {

namespace fs = std::filesystem;

// The first pages of a front-to-back archive are streamed so that a chapter opens without
// waiting for its extraction; later pages come from the extraction cache.
constexpr std::size_t STREAMED_PAGES = 3;

std::string page_name(std::string_view last_component) {
    if (last_component.empty() || last_component == "." || last_component == ".." ||
        !library::is_valid_utf8(last_component))
        return "page";
    return std::string(last_component);
}

std::string entry_page_name(std::string_view entry) {
    while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
    return page_name(entry.substr(entry.rfind('/') + 1));
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? std::size_t(st.st_size) : 0;
    // One spare byte lets the read that meets the end come without growing the buffer.
    std::vector<std::uint8_t> bytes(expected + 1);
    std::size_t got = 0;
    bool ok = true;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);  // the file grew meanwhile
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        got += std::size_t(n);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

std::optional<Page> stream_entry(const fs::path& archive_path, const std::string& wanted) {
    auto format = archive::archive_format_for_path(archive_path);
    if (!format) return std::nullopt;
    auto reader = archive::open_archive_reader(archive_path, *format);
    if (!reader) return std::nullopt;
    auto& r = **reader;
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
    std::size_t position = std::size_t(it - names->begin());
    if (it != names->end() && position >= STREAMED_PAGES) {
        if (auto dir = archive_cache::extracted_dir(chapter.path, *names)) {
            if (auto bytes = read_file(*dir / archive_cache::file_name(position, wanted)))
                return Page{entry_page_name(wanted), std::move(*bytes)};
        }
    }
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
        auto za = archive::ZipArchive::open(chapter.path);
        if (!za) return std::nullopt;
        auto bytes = za->read(zip->index);  // decompressed and checked against its CRC-32
        if (!bytes) return std::nullopt;
        return Page{entry_page_name(zip->name), std::move(*bytes)};
    }
    return read_archive_page(chapter, std::get<loc::Archive>(where).name);
}

std::optional<ChapterPage> chapter_page(const library::Chapter& chapter, std::size_t index) {
    auto locs = chapter_page_locs(chapter);
    if (locs.empty()) return std::nullopt;
    auto page = read_page_loc(chapter, locs[std::min(index, locs.size() - 1)]);
    if (!page) return std::nullopt;
    return ChapterPage{std::move(page->name), std::move(page->bytes), locs.size()};
}

}  // namespace kavrel::reader
