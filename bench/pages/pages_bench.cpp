// Reading every page of a chapter through the page layer, against the archivers' own extraction of
// the same archive in the same run: a stored CBZ against `unzip -p`, a 7z chapter (first read
// through the extraction cache, then cached) against `7zz x -so`, and cached pages against reading
// the extracted files with `cat`. Environment: PAGES (300), PAGE_KB (1024), RUNS (5).
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/archive_cache.h"
#include "reader/archive_walk.h"
#include "reader/page_loc.h"
#include "support/measure.h"

using namespace kavrel;
namespace fs = std::filesystem;
using bench::best_of;
using bench::env_int;
using bench::report;

namespace {

// Failures end the run through an exception so that the temporary folder is still removed.
void shell(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

std::string quoted(const fs::path& p) { return fmt::format("'{}'", p.string()); }

std::size_t read_all_pages(const library::Chapter& chapter) {
    std::size_t total = 0;
    for (const auto& where : reader::chapter_page_locs(chapter)) {
        auto page = reader::read_page_loc(chapter, where);
        if (!page) throw std::runtime_error("page unreadable in " + chapter.path.string());
        total += page->bytes.size();
    }
    return total;
}

}  // namespace

void run() {
    const int pages = env_int("PAGES", 300);
    const std::size_t page_bytes = std::size_t(env_int("PAGE_KB", 1024)) * 1024;
    const int runs = env_int("RUNS", 5);
    bench::TempRoot tmp("kavrel-bench-pages");

    // Pages of noise: image data does not compress, and the archivers must not find shortcuts.
    fs::path src = tmp.path / "src";
    fs::create_directories(src);
    std::mt19937_64 rng(42);
    for (int i = 0; i < pages; ++i) {
        std::vector<std::uint64_t> words(page_bytes / 8 + 1);
        for (auto& w : words) w = rng();
        std::ofstream(src / fmt::format("p{:04}.jpg", i), std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()), std::streamsize(page_bytes));
    }
    fs::path cbz = tmp.path / "chapter.cbz";
    fs::path sz = tmp.path / "chapter.7z";
    shell("cd " + quoted(src) + " && zip -q -0 " + quoted(cbz) + " *");
    shell("cd " + quoted(src) + " && 7zz a -bso0 -bsp0 -mx=1 " + quoted(sz) + " * >/dev/null");
    shell("cat " + quoted(cbz) + " " + quoted(sz) + " >/dev/null");  // both in the page cache

    // Stored CBZ: every page by central-directory index, against unzip writing every entry.
    library::Chapter zip_chapter{1.0, "c", cbz, std::nullopt, false, false, library::ChapterKind::Archive};
    auto none = [] {};
    double unzip = best_of(runs, none, [&] { shell("unzip -p " + quoted(cbz) + " >/dev/null"); });
    double ours = best_of(runs, none, [&] { read_all_pages(zip_chapter); });
    report("pages_cbz_all_pages", ours, "s", unzip, "unzip -p");

    // 7z: the first read streams three pages and extracts the archive once; the next reads are
    // plain file reads from the extraction folder.
    archive_cache::init(tmp.path / "cache");
    library::Chapter sz_chapter{1.0, "c", sz, std::nullopt, false, false, library::ChapterKind::Archive};
    auto clear_cache = [&] {
        std::error_code ec;
        fs::remove_all(*archive_cache::root(), ec);
    };
    // Taken in turns, so both see the same load on the shared machine; the best of each.
    double sevenzip = 1e300, first = 1e300;
    for (int i = 0; i < runs; ++i) {
        sevenzip = std::min(sevenzip, best_of(1, none, [&] { shell("7zz x -so " + quoted(sz) + " >/dev/null"); }));
        first = std::min(first, best_of(1, clear_cache, [&] { read_all_pages(sz_chapter); }));
    }
    report("pages_7z_first_read", first, "s", sevenzip, "7zz x -so");
    // Where the first read goes: listing the names, then one walk that decodes every page.
    double listed = best_of(runs, none, [&] { reader::list_archive_images(sz); });
    report("pages_7z_stage_list", listed, "s", sevenzip, "7zz x -so");
    double walked = best_of(runs, none, [&] {
        reader::extract_archive_images(sz, [](const std::string&, std::vector<std::uint8_t>) {});
    });
    report("pages_7z_stage_decode_all", walked, "s", sevenzip, "7zz x -so");
    double cached = best_of(runs, none, [&] { read_all_pages(sz_chapter); });
    report("pages_7z_cached_read", cached, "s", sevenzip, "7zz x -so");
    fs::path folder;
    for (const auto& e : fs::directory_iterator(*archive_cache::root())) folder = e.path();
    double cat = best_of(runs, none, [&] { shell("cat " + quoted(folder) + "/0* >/dev/null"); });
    report("pages_7z_cached_vs_files", cached, "s", cat, "cat of the extracted files");
}

int main() {
    try {
        run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pages: %s\n", e.what());
        return 1;
    }
    return 0;
}
