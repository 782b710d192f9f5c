/*
 * Answers a reader address with an image. The series folder is decoded and checked first; the
 * query then selects a page thumbnail, which wins if both thumbnail flags are set, the page's own
 * bytes, or a chapter thumbnail. Both thumbnail kinds go through thumbs::get_or_make, given a key
 * and a callback that fetches the source page.
 */
#include <algorithm>

#include "lib/base64url.h"
#include "library/listing_cache.h"
#include "lib/text.h"
#include "reader/page_loc.h"
#include "reader/reader_scheme.h"
#include "reader/thumbs.h"

namespace kavrel::reader {

namespace fs = std::filesystem;

namespace {


SchemeResponse not_found() { return SchemeResponse{404, {}, {}}; }

SchemeResponse image_answer(std::string_view mime, const char* lifetime, std::vector<std::uint8_t> body) {
    SchemeResponse r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", std::string(mime));
    r.headers.emplace_back("Cache-Control", lifetime);
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    r.body = std::move(body);
    return r;
}

std::optional<thumbs::SourcePage> source_page(const library::Chapter& chapter, std::uint64_t page) {
    auto got = chapter_page(chapter, std::size_t(page));
    if (!got) return std::nullopt;
    return thumbs::SourcePage{std::move(got->name), std::move(got->bytes)};
}

}  // namespace

SchemeResponse reader_scheme_response(const SchemeRequest& request) {
    ReaderQuery q = parse_reader_query(request.uri);
    auto decoded = base64url_decode(q.p);
    if (!decoded || !is_valid_utf8(*decoded)) return not_found();
    const std::string& text = *decoded;
    fs::path series(text);
    std::error_code ec;
    // The error-code form keeps a failed check from throwing, so it too becomes a 404.
    if (text.empty() || !fs::is_directory(series, ec)) return not_found();

    if (q.page_thumb) {
        // The version from the query is part of the key, so a new version asks for a new
        // thumbnail.
        auto thumb = thumbs::get_or_make(thumbs::page_thumb_key(text, q.c, q.pg, q.v), 240, 360,
                                         [&]() -> std::optional<thumbs::SourcePage> {
                                             auto chapters = library::list_chapters_cached(series);
                                             // A chapter past the end fails here, while the
                                             // branches below take the last chapter. The page
                                             // index is still clamped, by chapter_page.
                                             if (q.c >= chapters->size()) return std::nullopt;
                                             return source_page((*chapters)[q.c], q.pg);
                                         });
        if (!thumb) return not_found();
        return image_answer(thumb->mime, "max-age=86400", std::move(thumb->bytes));
    }
    if (!q.chapter_thumb) {
        auto chapters = library::list_chapters_cached(series);
        if (chapters->empty()) return not_found();
        auto index = std::min<std::uint64_t>(q.c, chapters->size() - 1);
        auto page = chapter_page((*chapters)[index], std::size_t(q.pg));
        if (!page) return not_found();
        // The type comes from the page's name, not its bytes. Ten minutes of caching, against a
        // day for thumbnails.
        return image_answer(mime_for_name(page->name), "max-age=600", std::move(page->bytes));
    }
    // The folder's newest time and entry count go into the key, so a change in either asks for a
    // new thumbnail.
    auto sig = library::dir_stat(series);
    auto thumb = thumbs::get_or_make(thumbs::chapter_thumb_key(text, q.c, sig.newest_mtime, sig.entry_count), 360, 540,
                                     [&]() -> std::optional<thumbs::SourcePage> {
                                         auto chapters = library::list_chapters_cached(series);
                                         if (chapters->empty()) return std::nullopt;
                                         auto index = std::min<std::uint64_t>(q.c, chapters->size() - 1);
                                         // The first page stands for the chapter; the query's page
                                         // index is not used.
                                         return source_page((*chapters)[index], 0);
                                     });
    if (!thumb) return not_found();
    return image_answer(thumb->mime, "max-age=86400", std::move(thumb->bytes));
}

}  // namespace kavrel::reader
