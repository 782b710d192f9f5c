/*
 * Turns a page location into pixel dimensions, giving none as soon as the format, the bytes or the
 * header cannot be had.
 */
#include "reader/image_header.h"
#include "reader/page_loc.h"

namespace kavrel::reader {

std::optional<PageDims> page_dims(const library::Chapter& chapter, const PageLoc& where) {
    std::optional<ImageSize> size;
    if (const auto* file = std::get_if<loc::File>(&where)) {
        // A PNG named .jpg fails in header_size and gives none here, though inside an archive it
        // would be measured.
        auto format = image_format_for_extension(file->path);
        if (!format) return std::nullopt;
        size = header_size(*format, file->path);
    } else {
        auto page = read_page_loc(chapter, where);
        if (!page) return std::nullopt;
        auto format = image_format_of_bytes(page->bytes);
        if (!format) return std::nullopt;
        size = header_size(*format, page->bytes);
    }
    if (!size) return std::nullopt;
    return PageDims{size->width, size->height};
}

}  // namespace kavrel::reader
