// The duplicate scan over a generated series of large JPEG pages (a few percent of them copies or
// re-encodings of others), hash cache cold, against single-threaded reference passes over the
// same files in the same run: `sha256sum` then `vipsthumbnail --size 9x8!` for the exact+similar
// scan, `sha256sum` alone for the exact-only scan. Also the warm-cache rescan.
// The series is generated cheaply: the page is drawn by our own interpolation, each distinct page
// encoded once, byte copies copied as files.
// Environment: CHAPTERS (100), PAGES (100 per chapter), WIDTH (1500), HEIGHT (2200), THREADS (0:
// the default pool), SERIES (a series generated before, used as it is).
#include <tbb/parallel_for.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image.h"
#include "lib/cancel_flags.h"
#include "lib/dispatcher_commands.h"
#include "optimize/dedup.h"
#include "support/measure.h"
#include "support/run_quiet.h"

using namespace kavrel;
namespace fs = std::filesystem;
using bench::env_int;
using bench::report;
using bench::run_quiet;

namespace {

// The grain every page shares, made once as signed offsets: generating noise of a page's size
// costs far more than encoding the page, and the pages stay distinct by their shapes.
std::vector<std::int16_t> grain_layer(int width, int height) {
    VipsImage* noise = nullptr;
    if (vips_gaussnoise(&noise, width, height, "sigma", 6.0, "mean", 0.0, "seed", 7, nullptr) != 0)
        throw std::runtime_error("vips_gaussnoise failed");
    std::size_t len = 0;
    void* pixels = vips_image_write_to_memory(noise, &len);
    g_object_unref(noise);
    if (!pixels) throw std::runtime_error("vips_gaussnoise failed");
    std::vector<std::int16_t> out(std::size_t(width) * std::size_t(height));
    const float* f = static_cast<const float*>(pixels);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::int16_t(std::lround(f[i]));
    g_free(pixels);
    return out;
}

// A page of soft random shapes with a little grain, its own look for each seed: a 16 × 22 grid
// of random levels spread over the page by bilinear interpolation (done here, row by row: far
// cheaper than a resampler's upscale), the grain added, then encoded as grey JPEG.
std::string page_jpeg(const std::vector<std::int16_t>& grain, int width, int height, int seed, int quality) {
    constexpr int GW = 16, GH = 22;
    std::mt19937 rng(std::uint32_t(seed) * 2654435761u + 1);
    std::normal_distribution<float> level(128.0f, 50.0f);
    float grid[GH][GW];
    for (auto& row : grid)
        for (float& v : row) v = level(rng);
    // Where each column falls between the grid's columns, worked out once.
    std::vector<int> col(static_cast<std::size_t>(width));
    std::vector<float> frac(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const float gx = std::min(float(GW - 1), std::max(0.0f, (x + 0.5f) * GW / width - 0.5f));
        col[std::size_t(x)] = std::min(int(gx), GW - 2);
        frac[std::size_t(x)] = gx - float(col[std::size_t(x)]);
    }
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height));
    std::vector<float> up(GW);
    for (int y = 0; y < height; ++y) {
        const float gy = std::min(float(GH - 1), std::max(0.0f, (y + 0.5f) * GH / height - 0.5f));
        const int y0 = std::min(int(gy), GH - 2);
        const float fy = gy - float(y0);
        for (int g = 0; g < GW; ++g) up[std::size_t(g)] = grid[y0][g] + (grid[y0 + 1][g] - grid[y0][g]) * fy;
        const std::size_t row = std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const int x0 = col[std::size_t(x)];
            const float v = up[std::size_t(x0)] + (up[std::size_t(x0) + 1] - up[std::size_t(x0)]) * frac[std::size_t(x)];
            const int level = int(v + 0.5f) + grain[row + std::size_t(x)];  // levels stay far above zero
            pixels[row + std::size_t(x)] = std::uint8_t(std::clamp(level, 0, 255));
        }
    }
    VipsImage* page = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 1, VIPS_FORMAT_UCHAR);
    if (!page) throw std::runtime_error("vips_image_new_from_memory failed");
    void* buf = nullptr;
    size_t len = 0;
    const int rc = vips_jpegsave_buffer(page, &buf, &len, "Q", quality, nullptr);
    g_object_unref(page);
    if (rc != 0) throw std::runtime_error("jpegsave failed");
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Every chapter ends on the same credits page; every 40th page is a re-encoding of the page
// before it; every 40th + 20 from chapter 2 on is drawn from the seed of the page at the same place
// in the chapter before, so in chapter 2 it is a byte copy of chapter 1's page (later chapters'
// slots of that seed hold copies themselves, so there it is one more distinct page). Each distinct
// page is encoded once: the copies are copied files, written after the pages they copy.
void make_series(const fs::path& series, int chapters, int pages, int width, int height) {
    for (int c = 1; c <= chapters; ++c) fs::create_directories(series / fmt::format("Chapter {:03}", c));
    const auto grain = grain_layer(width, height);
    const std::string credits = page_jpeg(grain, width, height, 1, 85);
    auto at = [&](int i) {
        return series / fmt::format("Chapter {:03}", i / pages + 1) / fmt::format("{:03}.jpg", i % pages);
    };
    auto seed_of_previous_chapter = [&](int i) {
        const int c = i / pages + 1, p = i % pages;
        return p != pages - 1 && p % 40 == 19 && c > 1;
    };
    image::OneVipsThread one_vips_thread;  // each worker encodes one page
    tbb::parallel_for(0, chapters * pages, [&](int i) {
        const int p = i % pages;
        if (p == pages - 1) write(at(i), credits);
        else if (p % 40 == 39) write(at(i), page_jpeg(grain, width, height, 10 + 2 * (i - 1), 70));
        else if (!seed_of_previous_chapter(i)) write(at(i), page_jpeg(grain, width, height, 10 + 2 * i, 85));
        else if (i / pages + 1 > 2) write(at(i), page_jpeg(grain, width, height, 10 + 2 * (i - pages), 85));
    });
    for (int i = pages; i < std::min(chapters, 2) * pages; ++i)
        if (seed_of_previous_chapter(i)) fs::copy_file(at(i - pages), at(i), fs::copy_options::overwrite_existing);
}

double scan_seconds(const fs::path& series, bool similar, std::size_t* groups) {
    auto none = [](std::uint64_t, std::uint64_t, const std::string&) {};
    DEDUP_CANCEL.store(false);
    Result<optimize::DuplicateReport> r = fail("not run");
    double t = bench::seconds([&] {
        r = optimize::scan_series_duplicates(none, series.string(), true, similar, 5,
                                             std::uint64_t(env_int("THREADS", 0)), cpu_count());
    });
    if (!r) throw std::runtime_error("scan failed: " + r.error());
    if (groups) *groups = r->groups.size();
    return t;
}

}  // namespace

int main() {
    const int chapters = env_int("CHAPTERS", 100);
    const int pages = env_int("PAGES", 100);
    const int width = env_int("WIDTH", 1500), height = env_int("HEIGHT", 2200);
    image::ensure_vips();
    bench::print_uptime();
    bench::TempRoot tmp("kavrel-bench-dedup");
    const char* given = std::getenv("SERIES");
    fs::path series = given && *given ? fs::path(given) : tmp.path / "Bench Series";
    if (!given || !*given) {
        double made = bench::seconds([&] { make_series(series, chapters, pages, width, height); });
        std::printf("dedup_generate_series: %.1f s\n", made);
    }
    int total = 0;
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(series))
        if (e.is_regular_file()) bytes += e.file_size(), ++total;
    std::printf("dedup_series: %d pages in %d chapters, %.1f MB\n", total, chapters, double(bytes) / 1e6);
    std::printf("dedup_cpus: %u logical\n", cpu_count());
    std::fflush(stdout);
    run_quiet({"sh", "-c", "cat \"$0\"/*/* >/dev/null", series.string()});  // into the page cache

    const std::string list = "find \"$0\" -type f -name '*.jpg' -print0 | sort -z";
    double sha = bench::seconds([&] {
        if (run_quiet({"sh", "-c", list + " | xargs -0 sha256sum >/dev/null", series.string()}) != 0)
            throw std::runtime_error("sha256sum failed");
    });
    fs::path thumbs = tmp.path / "thumbs";
    fs::create_directories(thumbs);
    double dhash_ref = bench::seconds([&] {
        if (run_quiet({"sh", "-c", list + " | VIPS_CONCURRENCY=1 xargs -0 vipsthumbnail --size 9x8! -o \"$1/%s.png\"",
                       series.string(), thumbs.string()}) != 0)
            throw std::runtime_error("vipsthumbnail failed");
    });

    std::size_t groups = 0;
    optimize::dedup_cache_clear();
    double full = scan_seconds(series, true, &groups);
    double warm = scan_seconds(series, true, nullptr);
    optimize::dedup_cache_clear();
    double exact = scan_seconds(series, false, nullptr);
    std::printf("dedup_groups: %zu\n", groups);
    report("dedup_scan_exact_similar", full, "s", sha + dhash_ref, "sha256sum + vipsthumbnail --size 9x8!, one thread");
    report("dedup_scan_exact", exact, "s", sha, "sha256sum, one thread");
    report("dedup_pages_per_second", total / full, "pages/s", total / (sha + dhash_ref), "the reference passes");
    report("dedup_warm_rescan", warm, "s", full, "the cold scan");
    bench::print_uptime();
    return 0;
}
