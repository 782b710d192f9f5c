// Chapter thumbnails (360 × 540) of 200 JPEG pages of 2000 × 3000 through the thumbnail cache
// with an empty cache, against `vipsthumbnail --size 360x540` on the same files in the same run;
// then the cost of a hit. Warm file cache; the best of three rounds each.
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "reader/thumbs.h"
#include "support/page_jpeg.h"
#include "support/run_quiet.h"

namespace fs = std::filesystem;
using kavrel::bench::page_jpeg;
using kavrel::bench::run_quiet;
using Clock = std::chrono::steady_clock;
using namespace kavrel;

namespace {

constexpr int PAGES = 200;
constexpr int DISTINCT = 8;  // generated pictures, each saved under several page names

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double best_of(int rounds, const std::function<void()>& prepare, const std::function<void()>& fn) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        auto t0 = Clock::now();
        fn();
        best = std::min(best, ms_since(t0));
    }
    return best;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<std::uint8_t> bytes(fs::file_size(p));
    f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void empty_folder(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/kavrel-bench-thumbs-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const fs::path pages_dir = root / "pages";
    fs::create_directories(pages_dir);
    std::vector<std::string> distinct;
    for (int i = 0; i < DISTINCT; ++i) distinct.push_back(page_jpeg(i + 1));
    std::vector<fs::path> pages;
    std::size_t total_bytes = 0;
    for (int i = 0; i < PAGES; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.jpg", i);
        pages.push_back(pages_dir / name);
        const auto& bytes = distinct[std::size_t(i % DISTINCT)];
        std::ofstream(pages.back(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        total_bytes += bytes.size();
    }
    for (const auto& p : pages) (void)read_bytes(p);  // into the file cache

    thumbs::init(root / "cache");
    const fs::path cache = root / "cache/thumbs";
    const fs::path ref_out = root / "reference";
    auto key = [](int i) { return "bench|" + std::to_string(i); };

    auto make_all = [&] {
        for (int i = 0; i < PAGES; ++i) {
            auto got = thumbs::get_or_make(key(i), 360, 540, [&, i]() -> std::optional<thumbs::SourcePage> {
                return thumbs::SourcePage{pages[std::size_t(i)].filename().string(), read_bytes(pages[std::size_t(i)])};
            });
            if (!got || got->mime != "image/jpeg") {
                std::fprintf(stderr, "page %d: no thumbnail\n", i);
                std::exit(1);
            }
        }
    };
    std::vector<std::string> reference = {"vipsthumbnail", "--size", "360x540", "-o", (ref_out / "%s.jpg[Q=80]").string()};
    for (const auto& p : pages) reference.push_back(p.string());
    auto run_reference = [&] {
        if (run_quiet(reference) != 0) {
            std::fprintf(stderr, "vipsthumbnail failed\n");
            std::exit(1);
        }
    };

    double ours = 0, ref = 0;
    // Interleaved rounds, so both see the same machine load.
    for (int round = 0; round < 3; ++round) {
        double o = best_of(1, [&] { empty_folder(cache); }, make_all);
        double r = best_of(1, [&] { empty_folder(ref_out); }, run_reference);
        ours = round == 0 ? o : std::min(ours, o);
        ref = round == 0 ? r : std::min(ref, r);
    }
    double hits = best_of(5, [] {}, make_all);

    std::printf("thumbs_source_page_size: %.2f MB (%d JPEG pages of 2000x3000)\n", double(total_bytes) / PAGES / 1e6, PAGES);
    std::printf("thumbs_make_360x540: %.2f ms/thumbnail (%.2f x vs vipsthumbnail)\n", ours / PAGES, ours / ref);
    std::printf("thumbs_make_360x540_reference: %.2f ms/thumbnail (1.00 x vs vipsthumbnail)\n", ref / PAGES);
    std::printf("thumbs_hit: %.4f ms/thumbnail\n", hits / PAGES);
    std::fflush(stdout);
    fs::remove_all(root);
    return 0;
}
