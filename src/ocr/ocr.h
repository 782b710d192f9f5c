#pragma once
// Text boxes of a reader page: the recognition seam, the page look-up through the chapter listing
// and a bounded in-memory cache of the answers. This platform ships no recogniser: every
// uncached page is decoded and then refused with NO_RECOGNISER.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "lib/command_table.h"
#include "lib/result.h"
#include "ocr/bubble.h"

namespace kavrel::ocr {

inline constexpr std::size_t CACHE_LIMIT = 300;
inline constexpr const char* NO_RECOGNISER = "Narration is only available on macOS and Windows for now";

// The recognition language of the recognition running on this thread; "en" at rest.
extern thread_local std::string LANG;

// What a recogniser is handed: the page file's bytes, the decoded page as 8-bit RGB and 8-bit
// grey, and the reading direction (the language is in LANG).
struct PageInput {
    std::span<const std::uint8_t> bytes;
    const image::Image& rgb;
    const image::Image& grey;
    bool rtl = false;
};

// Boxes in reading order, or a failure message.
using Recognizer = std::function<Result<std::vector<Bubble>>(const PageInput&)>;

// Installs the process-wide recogniser (an empty function removes it). The desktop program has
// none; test hosts and benchmarks install their own.
void set_recognizer(Recognizer recognizer);

// "{path}|{chapter}|{page}|{epoch}|{rtl}|{lang}".
std::string cache_key(std::string_view path, std::uint64_t chapter, std::uint64_t page, std::uint64_t epoch, bool rtl,
                      std::string_view lang);

std::optional<std::vector<Bubble>> cached(const std::string& key);
// Empties the whole cache first when it holds CACHE_LIMIT entries or more.
void store(const std::string& key, const std::vector<Bubble>& bubbles);

// Decodes the page ("decode: {}" on failure), then asks the recogniser.
Result<std::vector<Bubble>> read_page(std::span<const std::uint8_t> bytes, bool rtl, std::string_view lang);

// The page's boxes from the cache, else recognised and cached; "chapter not found" and
// "page not found" for pages that do not exist. A page index past the end reads the last page.
Result<std::vector<Bubble>> ocr_page_impl(const std::string& path, std::uint64_t chapter_index,
                                          std::uint64_t page_index, bool rtl, const std::string& lang);

void register_ocr_commands(CommandTable& table);

}  // namespace kavrel::ocr
