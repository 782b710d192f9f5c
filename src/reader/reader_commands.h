#pragma once
// The reader's commands: chapters of a series, one page's place and address, landscape flags of
// a chapter's pages, and thumbnail addresses.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::reader {

struct ReaderChapter {
    std::uint64_t index = 0;
    std::string label;
    std::uint64_t page_count = 0;
};
KAVREL_JSON_RECORD(ReaderChapter, index, label, page_count)

struct ReaderPage {
    std::uint64_t chapter_index = 0;
    std::string chapter_label;
    std::uint64_t page_index = 0;
    std::uint64_t total_pages = 0;
    std::uint64_t total_chapters = 0;
    std::string src;
};
KAVREL_JSON_RECORD(ReaderPage, chapter_index, chapter_label, page_index, total_pages, total_chapters,
                                   src)

// Chapter and page indices past the ends are clamped; the page itself is not read.
Result<ReaderPage> reader_page_impl(const std::string& path, std::uint64_t chapter_index, std::uint64_t page_index);
Result<std::vector<ReaderChapter>> reader_chapters_impl(const std::string& path);
// True for each page whose header gives a width greater than its height.
Result<std::vector<bool>> chapter_page_landscape_impl(const std::string& path, std::uint64_t chapter_index);
// Chapter-0 thumbnail addresses of series, and chapter thumbnail addresses of one series.
std::vector<std::string> series_thumb_urls(const std::vector<std::string>& paths);
std::vector<std::string> chapter_thumb_urls(const std::string& path, const std::vector<std::uint64_t>& indices);

void register_reader_commands(CommandTable& table);

}  // namespace kavrel::reader
