/*
 * Maps a name's ending to a MIME type through a small table; a name with no listed ending, such as
 * "page", falls through to JPEG.
 */
#include "lib/text.h"
#include "reader/page_loc.h"

namespace kavrel::reader {

std::string_view mime_for_name(std::string_view name) {
    struct Ending {
        std::string_view suffix, mime;
    };
    static constexpr Ending ENDINGS[] = {
        {".png", "image/png"}, {".webp", "image/webp"}, {".gif", "image/gif"},
        {".avif", "image/avif"}, {".bmp", "image/bmp"},
    };
    for (const auto& e : ENDINGS)
        if (ascii_iends_with(name, e.suffix)) return e.mime;
    return "image/jpeg";
}

}  // namespace kavrel::reader
