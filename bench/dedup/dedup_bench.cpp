// The duplicate scan over a generated series of large JPEG pages (a few percent of them copies or
// re-encodings of others), hash cache cold, against single-threaded reference passes over the
// same files in the same run: `sha256sum` then `vipsthumbnail --size 9x8!` for the exact+similar
// scan, `sha256sum` alone for the exact-only scan. Also the warm-cache rescan.
// Environment: CHAPTERS (100), PAGES (100 per chapter), WIDTH (1500), HEIGHT (2200), THREADS (0:
// the default pool), SERIES (a series generated before, used as it is).
#include <tbb/parallel_for.h>
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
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

// The grain every page shares, made once: generating noise of a page's size costs far more than
// encoding the page, and the pages stay distinct by their shapes.
VipsImage* grain_layer(int width, int height) {
    VipsImage *noise = nullptr, *kept = nullptr;
    if (vips_gaussnoise(&noise, width, height, "sigma", 6.0, "mean", 0.0, "seed", 7, nullptr) != 0 ||
        !(kept = vips_image_copy_memory(noise)))
        throw std::runtime_error("vips_gaussnoise failed");
    g_object_unref(noise);
    return kept;
}

// A page of soft random shapes with a little grain: its own look for each seed.
std::string page_jpeg(VipsImage* grain, int seed, int quality) {
    const int width = grain->Xsize, height = grain->Ysize;
    VipsImage *coarse = nullptr, *smooth = nullptr, *sum = nullptr, *cast = nullptr;
    if (vips_gaussnoise(&coarse, 16, 22, "sigma", 50.0, "mean", 128.0, "seed", seed, nullptr) != 0)
        throw std::runtime_error("vips_gaussnoise failed");
    if (vips_resize(coarse, &smooth, double(width) / 16, "vscale", double(height) / 22, "kernel", VIPS_KERNEL_LINEAR,
                    nullptr) != 0)
        throw std::runtime_error("vips_resize failed");
    VipsImage* exact = nullptr;  // the resize may round a side by a pixel
    if (vips_embed(smooth, &exact, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr) != 0 ||
        vips_add(exact, grain, &sum, nullptr) != 0 || vips_cast_uchar(sum, &cast, nullptr) != 0)
        throw std::runtime_error("vips_add failed");
    void* buf = nullptr;
    size_t len = 0;
    if (vips_jpegsave_buffer(cast, &buf, &len, "Q", quality, nullptr) != 0) throw std::runtime_error("jpegsave failed");
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    for (auto* i : {coarse, smooth, exact, sum, cast}) g_object_unref(i);
    return out;
}

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Every chapter ends on the same credits page; every 40th page is a re-encoding of the page
// before it and every 40th + 20 a byte copy of a page of the chapter before.
void make_series(const fs::path& series, int chapters, int pages, int width, int height) {
    for (int c = 1; c <= chapters; ++c) fs::create_directories(series / fmt::format("Chapter {:03}", c));
    VipsImage* grain = grain_layer(width, height);
    const std::string credits = page_jpeg(grain, 1, 85);
    tbb::parallel_for(0, chapters * pages, [&](int i) {
        int c = i / pages + 1, p = i % pages;
        fs::path at = series / fmt::format("Chapter {:03}", c) / fmt::format("{:03}.jpg", p);
        if (p == pages - 1) write(at, credits);
        else if (p % 40 == 39) write(at, page_jpeg(grain, 10 + 2 * (i - 1), 70));
        else if (p % 40 == 19 && c > 1) write(at, page_jpeg(grain, 10 + 2 * (i - pages), 85));
        else write(at, page_jpeg(grain, 10 + 2 * i, 85));
    });
    g_object_unref(grain);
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
