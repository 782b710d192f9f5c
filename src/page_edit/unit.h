#pragma once
// Edit units: the pages of one chapter file, or of every chapter that lives in one archive, with
// their sizes, addresses and the change signature an edit checks before it writes.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "library/chapter.h"

namespace kavrel::page_edit {

class ZipCache;

inline constexpr std::uint64_t NOT_ZIP = std::numeric_limits<std::uint64_t>::max();

// One source page of a unit.
struct UnitPage {
    std::filesystem::path file;  // the archive, or the folder of an image file
    std::string entry;           // the entry name, or the image's full path as text
    std::uint64_t chapter = 0;   // listing index
    std::uint64_t page = 0;      // position in the chapter's page list
    std::uint64_t zip_index = 0; // ZIP entry index; NOT_ZIP for a RAR/7z entry; 0 for a file
    bool in_archive = false;
    // Read by ZIP index: the listing opened the archive as ZIP, whatever its extension says.
    bool is_zip_entry() const { return in_archive && zip_index != NOT_ZIP; }
};

struct CollectedUnit {
    std::vector<UnitPage> pages;
    std::vector<std::string> chapters;
    std::optional<std::string> note;
};

struct PageEditUnit {
    std::string label;
    std::vector<std::uint64_t> indices;
    std::string thumb;
    bool convert = false;
};
KAVREL_JSON_RECORD(PageEditUnit, label, indices, thumb, convert)

struct EditPageInfo {
    std::uint64_t id = 0;
    std::uint64_t chapter = 0;
    std::uint64_t chapterIndex = 0;
    std::uint64_t pageIndex = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string name;
    std::string thumb;
    std::string src;
};
KAVREL_JSON_RECORD(EditPageInfo, id, chapter, chapterIndex, pageIndex, width, height, name, thumb, src)

struct PageEditInfo {
    std::string sig;
    std::vector<EditPageInfo> pages;
    std::vector<std::string> chapters;
    std::vector<std::string> chapterFiles;
    bool editable = true;
    std::string reason;
    std::string note;
};
KAVREL_JSON_RECORD(PageEditInfo, sig, pages, chapters, chapterFiles, editable, reason, note)

inline constexpr const char* CONVERT_NOTE =
    "Saving converts this RAR/7z archive to CBZ (the original is kept as a backup).";

Result<std::vector<PageEditUnit>> units_impl(const std::filesystem::path& series);
Result<PageEditInfo> info_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices);
Result<CollectedUnit> collect_unit(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices);

// 16 hexadecimal digits over the metadata of the unit's archives and of every image directly in
// its folders.
std::string unit_sig(const std::vector<UnitPage>& pages);
// "{path}|{size}|{mtime ns}", or "{path}|-" when the metadata can't be read.
std::string stat_line(const std::filesystem::path& path);
// The distinct files of the unit in first-use order, with the in-archive flag of their first page.
std::vector<std::pair<std::filesystem::path, bool>> unique_files(const std::vector<UnitPage>& pages);
// The image files directly in a folder, sorted by path; empty when it can't be read.
std::vector<std::filesystem::path> image_files_in(const std::filesystem::path& folder);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};
// From the image header; 0 × 0 for RAR/7z pages (never extracted) and whenever reading fails.
Size page_size(const UnitPage& page, ZipCache& zips);

// Entry name to (chapter index, page index) of the chapters stored in `archive`; first wins.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> zip_positions(
    const std::vector<library::Chapter>& chapters, const std::filesystem::path& archive);

// Paths compared component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kavrel::page_edit
