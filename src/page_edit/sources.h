#pragma once
// Page bytes for an operation: image files read whole, ZIP entries by index from archives that
// stay open for the operation, RAR/7z archives decoded once and held until it ends. Plus the
// small archive helpers of the rewriter: stored entries and the ComicInfo.xml page count.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_archive.h"
#include "archive/zip_writer.h"
#include "lib/result.h"
#include "page_edit/unit.h"

namespace kavrel::page_edit {

// Open ZIP readers by path; nothing is removed before the cache is dropped.
class ZipCache {
public:
    Result<const archive::ZipArchive*> open(const std::filesystem::path& path);

private:
    std::map<std::filesystem::path, std::unique_ptr<archive::ZipArchive>> open_;
};

Result<const archive::ZipArchive*> open_zip(ZipCache& cache, const std::filesystem::path& path);

struct Sources {
    ZipCache zips;
    std::map<std::filesystem::path, std::map<std::string, std::vector<std::uint8_t>>> archives;
    // How many RAR/7z archives were decoded (each once per operation).
    std::uint64_t decodes = 0;

    Result<std::vector<std::uint8_t>> read(const UnitPage& page);
};

// A whole file, or the I/O error's text.
Result<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path);

// An uncompressed entry dated 1980-01-01 00:00:00.
Status write_stored(archive::ZipWriter& zip, std::string_view name, std::span<const std::uint8_t> bytes);

// The last component is "ComicInfo.xml" in any letter case.
bool is_comicinfo(std::string_view name);
// Drops the page list and sets the page count to `pages`.
std::string update_comicinfo(std::string text, std::uint64_t pages);
// Entry `index` of `src` written anew (deflated, dated 1980) with its page count set to `pages`
// when its text is UTF-8, else with its bytes unchanged.
Status copy_comicinfo(archive::ZipWriter& out, const archive::ZipArchive& src, std::uint64_t index,
                      std::string_view name, std::uint64_t pages);

}  // namespace kavrel::page_edit
