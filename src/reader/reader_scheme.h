#pragma once
// The `reader` scheme: page bytes, page thumbnails and chapter thumbnails of a series, addressed
// by a query that carries the series folder (Base64url), the chapter and page indices and the edit
// epoch. Safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/scheme.h"

namespace kavrel::reader {

// "{base}?p={p}&e={epoch}&c={chapter}&pg={page}", without "&e=…" while the edit epoch is 0.
std::string reader_asset_url(std::string_view series, std::uint64_t chapter, std::uint64_t page);
// What callers append for a chapter thumbnail: "&t=" and the chapter-thumbnail version.
std::string chapter_thumb_suffix();
// What the page editor appends for a page thumbnail of version `version`.
std::string page_thumb_suffix(std::string_view version);

// Answers one request; only the query of its address is read. Any failure is a 404 with no
// headers and no body.
SchemeResponse reader_scheme_response(const SchemeRequest& request);

// The query as the scheme reads it: unknown keys ignored, the last value of a key wins.
struct ReaderQuery {
    std::string p;  // the series path, still encoded
    std::uint64_t c = 0;
    std::uint64_t pg = 0;
    bool page_thumb = false;
    bool chapter_thumb = false;
    std::string v;  // page-thumbnail version, raw
    bool operator==(const ReaderQuery&) const = default;
};
ReaderQuery parse_reader_query(std::string_view uri);

// An index of the query: one leading "+" allowed; anything that is not an unsigned 64-bit
// decimal number reads as 0.
std::uint64_t parse_query_index(std::string_view value);

}  // namespace kavrel::reader
