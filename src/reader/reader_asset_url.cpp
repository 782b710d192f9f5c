/*
 * Builds the addresses of the reader scheme: a base address for a page, and suffixes that turn it
 * into a thumbnail address when appended.
 */
#include <fmt/format.h>

#include "lib/base64url.h"
#include "lib/edit_epoch.h"
#include "reader/reader_scheme.h"
#include "reader/thumbs.h"

namespace kavrel::reader {

std::string reader_asset_url(std::string_view series, std::uint64_t chapter, std::uint64_t page) {
    std::string base = scheme_base("reader");
    std::string p = base64url_encode(series);
    std::uint64_t epoch = page_edit::EDIT_EPOCH.load();
    if (epoch == 0) return fmt::format("{}?p={}&c={}&pg={}", base, p, chapter, page);
    // A different epoch makes a different address, so an answer cached under the old one is not
    // reused.
    return fmt::format("{}?p={}&e={}&c={}&pg={}", base, p, epoch, chapter, page);
}

std::string chapter_thumb_suffix() { return fmt::format("&t={}", thumbs::CHAPTER_THUMB_VERSION); }

std::string page_thumb_suffix(std::string_view version) { return fmt::format("&tp=1&v={}", version); }

}  // namespace kavrel::reader
