#pragma once
// Where every page of a chapter lives and how to get its bytes: image files of a folder, entries
// of a ZIP archive by central-directory index, or named entries of another archive (streamed for
// the first three pages, served from the extraction cache after). Nothing here reports why it
// failed; callers word their own messages. Safe on any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/chapter.h"

namespace kavrel::reader {

namespace loc {
// An image file of a folder chapter.
struct File {
    std::filesystem::path path;
    bool operator==(const File&) const = default;
};
// An entry of the chapter's ZIP archive, read by `index`; `name` is its full name.
struct ZipEntry {
    std::string name;
    std::uint64_t index = 0;
    bool operator==(const ZipEntry&) const = default;
};
// An entry of the chapter's non-ZIP archive, found by its full name.
struct Archive {
    std::string name;
    bool operator==(const Archive&) const = default;
};
}  // namespace loc

// Always read together with the Chapter whose path is the archive.
using PageLoc = std::variant<loc::File, loc::ZipEntry, loc::Archive>;

struct Page {
    std::string name;  // last component of the file or entry name, or "page"
    std::vector<std::uint8_t> bytes;
};

struct ChapterPage {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::size_t page_count = 0;
};

struct PageDims {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PageDims&) const = default;
};

// (path text, entry text, modification time in ns since the epoch, size): the change key of a page.
struct PageSignature {
    std::string path;
    std::string entry;
    unsigned __int128 mtime_ns = 0;
    std::uint64_t size = 0;
    bool operator==(const PageSignature&) const = default;
};

// The chapter's pages in reading order (byte order of their names); possibly empty.
std::vector<PageLoc> chapter_page_locs(const library::Chapter& chapter);
// One chapter_page_locs per chapter, in order.
std::vector<std::vector<PageLoc>> chapters_page_locs(std::span<const library::Chapter> chapters);

// Whether a ZIP entry belongs to the chapter given by its `inner`, `root_images` and `numbered`.
bool entry_in_chapter(std::string_view entry, std::optional<std::string_view> inner, bool root_images,
                      bool numbered);

std::optional<Page> read_page_loc(const library::Chapter& chapter, const PageLoc& where);

// The page at `index`, clamped to the last page, with the chapter's page count.
std::optional<ChapterPage> chapter_page(const library::Chapter& chapter, std::size_t index);

// Pixel size from the image header: a file's header alone, read in the format its extension
// names; a page inside an archive is read whole and its format told by its signature.
std::optional<PageDims> page_dims(const library::Chapter& chapter, const PageLoc& where);

// `chapter_path` is the chapter's path (the archive for entries of one).
std::optional<PageSignature> loc_signature(const std::filesystem::path& chapter_path, const PageLoc& where);

// "image/png", "image/webp", "image/gif", "image/avif", "image/bmp" by the name's ending;
// "image/jpeg" for anything else.
std::string_view mime_for_name(std::string_view name);

}  // namespace kavrel::reader
