#pragma once
// A small series for the page-editor tests: a folder chapter, a CBZ, a RAR and a 7z archive.
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_fixture.h"
#include "reader/page_fixtures.h"
#include "support/temp_dir.h"

namespace kavrel::test {

// Chapter k (1-based) holds `pages` JPEG pages p000.jpg... whose widths tell them apart.
inline void folder_chapter(const std::filesystem::path& dir, int pages) {
    for (const auto& p : jpeg_pages(pages)) write_file(dir / p.name, p.bytes);
}

inline void cbz_chapter(const std::filesystem::path& file, int pages, std::vector<ZipItem> extra = {}) {
    std::vector<ZipItem> items = std::move(extra);
    for (const auto& p : jpeg_pages(pages)) items.push_back({p.name, p.bytes, true});
    write_zip(file, items);
}

inline std::string file_bytes(const std::filesystem::path& p) { return read_file(p); }

}  // namespace kavrel::test
