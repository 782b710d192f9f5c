// Thumbnails whose source page the cache finds itself: remote images and primed series covers.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

#include "lib/dispatcher_commands.h"
#include "library/listing_cache.h"
#include "lib/text.h"
#include "lib/foreground.h"
#include "lib/edit_epoch.h"
#include "reader/page_loc.h"
#include "reader/thumbs.h"

namespace kavrel::thumbs {

namespace fs = std::filesystem;

namespace {

// The name travels with the bytes because get_or_make needs it for the media type when the page
// cannot be re-encoded.
std::optional<SourcePage> page_of(const library::Chapter& chapter, std::uint64_t page) {
    auto got = reader::chapter_page(chapter, std::size_t(page));
    if (!got) return std::nullopt;
    return SourcePage{std::move(got->name), std::move(got->bytes)};
}

// A missing or unreadable path is simply no folder; the error code keeps it from throwing.
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::optional<Thumb> remote_page_image(const fs::path& series, std::uint64_t chapter, std::uint64_t page,
                                       std::uint32_t width, std::uint32_t height) {
    if (!is_folder(series)) return std::nullopt;
    auto sig = library::dir_stat(series);
    // Newest time, entry count and edit epoch are part of the key, so a change in one of them
    // leads to a new thumbnail; the old file is no longer asked for and stays until pruned.
    auto key = remote_key(width, utf8_lossy(series.native()), chapter, page, sig.newest_mtime, sig.entry_count,
                          page_edit::EDIT_EPOCH.load());
    // Chapters are listed only on a miss. Capturing by reference is fine, as get_or_make calls the
    // source before it returns.
    return get_or_make(key, width, height, [&]() -> std::optional<SourcePage> {
        auto chapters = library::list_chapters_cached(series);
        if (chapter >= chapters->size()) return std::nullopt;
        return page_of((*chapters)[chapter], page);
    });
}

void prime_series_cover(const fs::path& series) {
    if (!is_folder(series)) return;
    auto sig = library::dir_stat(series);
    // Every part must equal what the reader's own request uses, or the primed file is never found.
    auto key = chapter_thumb_key(utf8_lossy(series.native()), 0, sig.newest_mtime, sig.entry_count);
    (void)get_or_make(key, 360, 540, [&]() -> std::optional<SourcePage> {
        auto chapters = library::list_chapters_cached(series);
        if (chapters->empty()) return std::nullopt;
        return page_of(chapters->front(), 0);
    });
}

void prime_series_covers(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const int threads = int(cpu_count());
    try {
        // A separate arena sets the width of this loop alone; execute returns only when the loop
        // has ended.
        tbb::task_arena arena(threads);
        arena.execute([&] {
            tbb::parallel_for(std::size_t(0), paths.size(), [&](std::size_t i) {
                // Asked before each cover, not once for the whole list, so a file opened midway
                // holds back the covers not yet started.
                yield_to_foreground();
                prime_series_cover(paths[i]);
            });
        });
    } catch (const std::exception&) {
        // No pool, no priming: the covers are made when first shown instead.
    }
}

}  // namespace kavrel::thumbs
