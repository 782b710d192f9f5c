/*
 * Implements the reader's commands and registers them by name. The page, chapter and landscape
 * commands get the cached chapter list through listing_of and then ask for page locations; they
 * run on the pool. The thumbnail commands only compose addresses and run at once. The registered
 * lambdas just unpack arguments and wrap results.
 */
#include "reader/reader_commands.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "library/listing_cache.h"
#include "reader/page_loc.h"
#include "reader/reader_scheme.h"

namespace kavrel::reader {

namespace fs = std::filesystem;

namespace {

Result<library::ChapterList> listing_of(const std::string& path) {
    std::error_code ec;
    // The error-code form does not throw, so a missing or unreadable path also ends in this
    // message.
    if (!fs::is_directory(path, ec)) return fail(fmt::format("Not a folder: {}", path));
    return library::list_chapters_cached(path);
}

}  // namespace

Result<ReaderPage> reader_page_impl(const std::string& path, std::uint64_t chapter_index, std::uint64_t page_index) {
    auto chapters = TRY(listing_of(path));
    if (chapters->empty()) return fail("No chapters found in this folder");
    // The empty check above keeps size() - 1 from wrapping. With 5 chapters, index 9 becomes 4.
    std::uint64_t ci = std::min<std::uint64_t>(chapter_index, chapters->size() - 1);
    const auto& chapter = (*chapters)[ci];
    auto locs = chapter_page_locs(chapter);
    if (locs.empty()) return fail(fmt::format("No readable pages found in {}", chapter.label));
    std::uint64_t pi = std::min<std::uint64_t>(page_index, locs.size() - 1);
    // The reply carries the clamped indices, so the caller learns which page it was given, and the
    // address agrees with them.
    return ReaderPage{ci, chapter.label, pi, locs.size(), chapters->size(), reader_asset_url(path, ci, pi)};
}

Result<std::vector<ReaderChapter>> reader_chapters_impl(const std::string& path) {
    auto chapters = TRY(listing_of(path));
    if (chapters->empty()) return fail("No chapters found in this folder");
    auto page_lists = chapters_page_locs(*chapters);
    std::vector<ReaderChapter> out;
    out.reserve(chapters->size());
    // A chapter without pages stays in the list with a count of 0, so each index remains the
    // chapter's position in the listing, as the other commands expect it.
    for (std::size_t i = 0; i < chapters->size(); ++i)
        out.push_back({i, (*chapters)[i].label, i < page_lists.size() ? page_lists[i].size() : 0});
    return out;
}

Result<std::vector<bool>> chapter_page_landscape_impl(const std::string& path, std::uint64_t chapter_index) {
    auto chapters = TRY(listing_of(path));
    // An index past the end fails here instead of being clamped, since flags of another chapter
    // would mislead. An empty listing fails too, as 0 >= 0.
    if (chapter_index >= chapters->size()) return fail("Chapter out of range");
    const auto& chapter = (*chapters)[chapter_index];
    std::vector<bool> out;
    for (const auto& loc : chapter_page_locs(chapter)) {
        // A page inside an archive is read whole for this, so the cost grows with the size of the
        // chapter.
        auto dims = page_dims(chapter, loc);
        // A page without a known size counts as not landscape but keeps its place, so flag n
        // belongs to page n. A square page gives false.
        out.push_back(dims && dims->width > dims->height);
    }
    return out;
}

std::vector<std::string> series_thumb_urls(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    // Nothing is checked here: a path that is not a folder still gets an address, which answers
    // 404 when fetched.
    for (const auto& p : paths) out.push_back(reader_asset_url(p, 0, 0) + chapter_thumb_suffix());
    return out;
}

std::vector<std::string> chapter_thumb_urls(const std::string& path, const std::vector<std::uint64_t>& indices) {
    std::vector<std::string> out;
    out.reserve(indices.size());
    // Indices are passed on as given; the scheme takes one past the end as the last chapter.
    for (auto i : indices) out.push_back(reader_asset_url(path, i, 0) + chapter_thumb_suffix());
    return out;
}

void register_reader_commands(CommandTable& table) {
    table.add("reader_page", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto chapter_index = TRY(a.get<std::uint64_t>("chapterIndex"));
        auto page_index = TRY(a.get<std::uint64_t>("pageIndex"));
        return answer(reader_page_impl(path, chapter_index, page_index));
    });
    table.add("reader_chapters", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        return answer(reader_chapters_impl(path));
    });
    table.add("chapter_page_landscape", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto chapter_index = TRY(a.get<std::uint64_t>("chapterIndex"));
        return answer(chapter_page_landscape_impl(path, chapter_index));
    });
    table.add("series_thumb_urls", RunMode::AtOnce, [](const Args& a) -> Outcome {
        auto paths = TRY(a.get<std::vector<std::string>>("paths"));
        return Answer(Json(series_thumb_urls(paths)));
    });
    table.add("chapter_thumb_urls", RunMode::AtOnce, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto indices = TRY(a.get<std::vector<std::uint64_t>>("indices"));
        return Answer(Json(chapter_thumb_urls(path, indices)));
    });
}

}  // namespace kavrel::reader
