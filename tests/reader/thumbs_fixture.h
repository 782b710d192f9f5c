#pragma once
// The thumbnail folder of the reader tests (set once per process) and small series made of
// generated pages.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "image/test_images.h"
#include "reader/thumbs.h"
#include "support/temp_dir.h"

namespace kavrel::test {

// The process's thumbnail folder, emptied for the calling test.
inline std::filesystem::path fresh_thumbs_dir() {
    static TempDir* dir = [] {
        auto* d = new TempDir();  // lives as long as the process: the folder never changes
        thumbs::init(d->path());
        return d;
    }();
    auto folder = dir->path() / "thumbs";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return folder;
}

inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct PageFile {
    std::string name;
    std::string bytes;
};

// A JPEG page of that size.
inline PageFile jpeg(std::string name, int width, int height) {
    return {std::move(name), encoded_picture(width, height, ".jpg")};
}

struct ChapterFolder {
    std::string name;
    std::vector<PageFile> pages;
};

// series/<chapter name>/<page name> for every page.
inline void make_series(const std::filesystem::path& series, const std::vector<ChapterFolder>& chapters) {
    std::filesystem::create_directories(series);
    for (const auto& c : chapters)
        for (const auto& p : c.pages) write_file(series / c.name / p.name, p.bytes);
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace kavrel::test
