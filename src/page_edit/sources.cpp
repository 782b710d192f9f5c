/*
 * Supplies page bytes to an operation and rewrites the ComicInfo.xml entry of an archive.
 * Sources::read picks one of three routes per page: a loose file, an entry of a ZIP kept open, or
 * an image from an archive decoded in full. The open ZIPs and decoded images stay in maps without
 * a lock, so one Sources object must not be read from several threads at once.
 */
#include <fmt/format.h>

#include <cerrno>
#include <fstream>

#include "library/io_error.h"
#include "lib/text.h"
#include "page_edit/sources.h"
#include "reader/archive_walk.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;

// The reader sits behind a unique_ptr, so the returned pointer stays valid while later opens grow
// the map; it ends with the cache. A failed open stores nothing, so the next call tries again.
Result<const archive::ZipArchive*> ZipCache::open(const fs::path& path) {
    if (auto it = open_.find(path); it != open_.end()) return it->second.get();
    auto zip = TRY(archive::ZipArchive::open(path));
    auto [it, _] = open_.emplace(path, std::make_unique<archive::ZipArchive>(std::move(zip)));
    return it->second.get();
}

Result<const archive::ZipArchive*> open_zip(ZipCache& cache, const fs::path& path) { return cache.open(path); }

Result<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(library::io_error_text(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(library::io_error_text(errno));
    return bytes;
}

Result<std::vector<std::uint8_t>> Sources::read(const UnitPage& page) {
    if (!page.in_archive) return read_whole(fs::path(page.entry));
    // The listing's kind of location decides: a ".cbr" that holds ZIP data is read as ZIP.
    if (page.is_zip_entry()) {
        auto zip = TRY(open_zip(zips, page.file));
        return zip->read(page.zip_index);
    }
    auto it = archives.find(page.file);
    if (it == archives.end()) {
        // Images gather in a local map and are stored only after the whole archive was read, so a
        // partly decoded archive never serves pages. A failed attempt still counts in decodes.
        std::map<std::string, std::vector<std::uint8_t>> images;
        ++decodes;
        bool whole = reader::extract_archive_images(
            page.file, [&](const std::string& name, std::vector<std::uint8_t> bytes) { images[name] = std::move(bytes); });
        if (!whole) return fail(fmt::format("Can't read {}", page.file.string()));
        it = archives.emplace(page.file, std::move(images)).first;
    }
    auto found = it->second.find(page.entry);
    if (found == it->second.end()) return fail(fmt::format("Missing page {}", page.entry));
    // Returns a copy, because the map keeps the image for later reads: a page split into halves
    // may be asked for twice.
    return found->second;
}

Status write_stored(archive::ZipWriter& zip, std::string_view name, std::span<const std::uint8_t> bytes) {
    return zip.add(name, bytes, archive::ZipMethod::Stored);
}

bool is_comicinfo(std::string_view name) {
    auto slash = name.find_last_of('/');
    auto last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // 13 is the length of "comicinfo.xml", so other names are refused before the lowercase copy is
    // made. Only "/" separates folders.
    if (!is_valid_utf8(last) || last.size() != 13) return false;
    std::string lower(last);
    for (auto& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return lower == "comicinfo.xml";
}

// Edits the text by plain search, so only these exact tag spellings are recognised. The added
// numbers are tag lengths: 8 for "</Pages>" and 12 for "</PageCount>".
std::string update_comicinfo(std::string text, std::uint64_t pages) {
    auto open = text.find("<Pages>");
    auto close = text.find("</Pages>");
    if (open != std::string::npos && close != std::string::npos) {
        if (open < close) {
            auto end = close + 8;
            while (end < text.size() && (text[end] == '\r' || text[end] == '\n')) ++end;
            text.erase(open, end - open);
        }
    } else if (auto empty = text.find("<Pages/>"); empty != std::string::npos) {
        text.erase(empty, 8);
    } else if (auto spaced = text.find("<Pages />"); spaced != std::string::npos) {
        text.erase(spaced, 9);
    }
    // Searched only after the page list is gone, since erasing it shifts positions. An existing
    // count is replaced; otherwise one goes in before the last closing ComicInfo tag, and text
    // without that tag gets none.
    auto count_open = text.find("<PageCount>");
    auto count_close = text.find("</PageCount>");
    if (count_open != std::string::npos && count_close != std::string::npos && count_open < count_close) {
        text.replace(count_open, count_close + 12 - count_open, fmt::format("<PageCount>{}</PageCount>", pages));
    } else if (auto last = text.rfind("</ComicInfo>"); last != std::string::npos) {
        text.insert(last, fmt::format("  <PageCount>{}</PageCount>\n", pages));
    }
    return text;
}

Status copy_comicinfo(archive::ZipWriter& out, const archive::ZipArchive& src, std::uint64_t index,
                      std::string_view name, std::uint64_t pages) {
    auto bytes = TRY(src.read(index));
    std::string text(bytes.begin(), bytes.end());
    // Text in another encoding is copied as it is, because the string edits assume UTF-8.
    if (is_valid_utf8(text)) {
        text = update_comicinfo(std::move(text), pages);
        bytes.assign(text.begin(), text.end());
    }
    return out.add(name, bytes, archive::ZipMethod::Deflate);
}

}  // namespace kavrel::page_edit
