#pragma once
// Volume covers: an image stored as the first entry of a CBZ volume, old covers dropped, with a
// backup and the page moves like any page edit.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "page_edit/apply.h"
#include "page_edit/unit.h"

namespace kavrel::page_edit {

inline constexpr std::uint64_t MAX_COVER_BYTES = 41943040;
inline constexpr const char* COVER_TOO_BIG = "That image is over 40 MB, too big for a cover.";
inline constexpr const char* COVER_USER_AGENT = "Kavrel/0.11.0";

struct VolumeCoverInfo {
    bool editable = false;
    std::string reason;
    bool hasCover = false;
    std::string current;
};
KAVREL_JSON_RECORD(VolumeCoverInfo, editable, reason, hasCover, current)

Result<std::filesystem::path> cover_target(const std::vector<UnitPage>& pages);
bool is_cover_entry(std::string_view name);
Result<std::string> cover_image_ext(std::span<const std::uint8_t> bytes);
// A JPEG data URL of the image fitted to 480 × 720.
Result<std::string> cover_preview(std::span<const std::uint8_t> bytes);
// A JPEG data URL of the image fitted to a square of `side` pixels: a picture the page itself
// cannot read from disk (a background picture, colours taken from a chosen file).
Result<std::string> picture_preview(std::span<const std::uint8_t> bytes, std::uint32_t side);
// Blocking: call it on the blocking pool. The last successful download is kept for the next
// call with the same URL.
Result<std::vector<std::uint8_t>> fetch_mangadex_cover(const std::string& url);

Result<VolumeCoverInfo> cover_info_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices);
Result<PageEditResult> set_cover_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices,
                                      std::span<const std::uint8_t> bytes, std::string_view source,
                                      const std::string& title);

}  // namespace kavrel::page_edit
