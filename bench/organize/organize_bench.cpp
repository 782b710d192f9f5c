// Packing a generated series of JPEG chapters into volumes, against the reference tools on the same
// folders in the same run: CBZ volumes of 10 chapters against `zip -0 -r -q`, PDF volumes against
// `img2pdf`, and the peak memory of a child process that only packs (10 chapters per volume, then
// the whole series as one volume). Environment: CHAPTERS (200), PAGES (20), PAGE_KB (250), RUNS (1).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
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

#include "image/image.h"
#include "organize/organize.h"
#include "support/measure.h"
#include "support/run_quiet.h"

using namespace kavrel;
namespace fs = std::filesystem;
using bench::best_of;
using bench::env_int;
using bench::report;
using bench::run_quiet;
using OutputFormat = organize::OutputFormat;

namespace {

// A noise JPEG of about `bytes` bytes (noise keeps the encoder from finding shortcuts).
std::string noise_jpeg(std::size_t bytes, unsigned seed) {
    image::ensure_vips();
    // Grey noise at quality 90 costs about 0.78 bytes per pixel.
    int side = std::max(16, int(std::sqrt(double(bytes) / 0.78)));
    int w = side * 2 / 3, h = side * 3 / 2;
    VipsImage *noise = nullptr, *cast = nullptr;
    if (vips_gaussnoise(&noise, w, h, "sigma", 60.0, "mean", 128.0, "seed", int(seed), nullptr) != 0)
        throw std::runtime_error("vips_gaussnoise failed");
    if (vips_cast_uchar(noise, &cast, nullptr) != 0) throw std::runtime_error("vips_cast failed");
    VipsImage* rgb = nullptr;
    VipsImage* bands[3] = {cast, cast, cast};
    if (vips_bandjoin(bands, &rgb, 3, nullptr) != 0) throw std::runtime_error("vips_bandjoin failed");
    void* buf = nullptr;
    size_t len = 0;
    if (vips_jpegsave_buffer(rgb, &buf, &len, "Q", 90, nullptr) != 0) throw std::runtime_error("jpegsave failed");
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    g_object_unref(rgb);
    g_object_unref(cast);
    g_object_unref(noise);
    return out;
}

void pack_or_throw(const fs::path& series, std::uint64_t per, OutputFormat::Kind kind) {
    auto r = organize::pack_volumes(series, per, OutputFormat{kind}, std::nullopt, {});
    if (!r) throw std::runtime_error("packing failed: " + r.error());
}

// Peak resident memory (MB) of a child that packs and exits.
double child_peak_mb(const char* self, const fs::path& series, std::uint64_t per, const char* format) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "--pack", series.c_str(), std::to_string(per).c_str(), format, nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the packing child failed");
    return double(usage.ru_maxrss) / 1024.0;
}

void remove_outputs(const fs::path& series) {
    for (auto dir : {"volumes cbz", "volumes pdf"}) fs::remove_all(series / dir);
}

}  // namespace


void run(const char* self) {
    const int chapters = env_int("CHAPTERS", 200);
    const int pages = env_int("PAGES", 20);
    const std::size_t page_bytes = std::size_t(env_int("PAGE_KB", 250)) * 1024;
    const int runs = env_int("RUNS", 1);
    bench::TempRoot tmp("kavrel-bench-organize");

    // Distinct pages for one chapter, copied into every chapter folder.
    std::vector<std::string> set;
    for (int p = 0; p < pages; ++p) set.push_back(noise_jpeg(page_bytes, unsigned(p + 1)));
    fs::path series = tmp.path / "Bench Series";
    std::vector<std::string> chapter_names;
    std::size_t total_bytes = 0;
    for (int c = 1; c <= chapters; ++c) {
        std::string name = fmt::format("Chapter {:03}", c);
        chapter_names.push_back(name);
        fs::create_directories(series / name);
        for (int p = 0; p < pages; ++p) {
            std::ofstream(series / name / fmt::format("{:03}.jpg", p), std::ios::binary).write(set[p].data(), std::streamsize(set[p].size()));
            total_bytes += set[p].size();
        }
    }
    std::printf("organize_series_size: %.1f MB in %d chapters of %d pages\n", double(total_bytes) / 1e6, chapters, pages);
    run_quiet({"sh", "-c", "cat \"$0\"/*/* >/dev/null", series.string()});  // into the page cache

    const int per = 10;
    const int volumes = (chapters + per - 1) / per;
    fs::path ref = tmp.path / "ref";
    auto clean = [&] {
        remove_outputs(series);
        fs::remove_all(ref);
        fs::create_directories(ref);
    };

    // CBZ: every volume a stored ZIP of its ten chapter folders.
    double zip = best_of(runs, clean, [&] {
        for (int v = 0; v < volumes; ++v) {
            std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && shift && zip -0 -r -q \"$@\"", series.string(),
                                             (ref / fmt::format("v{:02}.zip", v + 1)).string()};
            for (int c = v * per; c < std::min(chapters, (v + 1) * per); ++c) argv.push_back(chapter_names[c]);
            if (run_quiet(argv) != 0) throw std::runtime_error("zip failed");
        }
    });
    double cbz = best_of(runs, clean, [&] { pack_or_throw(series, per, OutputFormat::Cbz); });
    report("organize_cbz_volumes", cbz, "s", zip, "zip -0 -r -q");

    // PDF: the same pages, one image per page.
    double img2pdf = best_of(runs, clean, [&] {
        for (int v = 0; v < volumes; ++v) {
            std::vector<std::string> argv = {"img2pdf", "-o", (ref / fmt::format("v{:02}.pdf", v + 1)).string()};
            for (int c = v * per; c < std::min(chapters, (v + 1) * per); ++c)
                for (int p = 0; p < pages; ++p) argv.push_back((series / chapter_names[c] / fmt::format("{:03}.jpg", p)).string());
            if (run_quiet(argv) != 0) throw std::runtime_error("img2pdf failed");
        }
    });
    double pdf = best_of(runs, clean, [&] { pack_or_throw(series, per, OutputFormat::Pdf); });
    report("organize_pdf_volumes", pdf, "s", img2pdf, "img2pdf");

    // Memory: one page at a time, however large the volume.
    const double limit = 300.0;
    clean();
    double rss10 = child_peak_mb(self, series, per, "cbz");
    report("organize_peak_rss_cbz_10_per_volume", rss10, "MB", limit, "300 MB limit");
    clean();
    double rss_pdf = child_peak_mb(self, series, per, "pdf");
    report("organize_peak_rss_pdf_10_per_volume", rss_pdf, "MB", limit, "300 MB limit");
    clean();
    double rss_all = child_peak_mb(self, series, std::uint64_t(chapters), "cbz");
    report("organize_peak_rss_cbz_one_volume", rss_all, "MB", limit, "300 MB limit");
    clean();
    double rss_all_pdf = child_peak_mb(self, series, std::uint64_t(chapters), "pdf");
    report("organize_peak_rss_pdf_one_volume", rss_all_pdf, "MB", limit, "300 MB limit");
}

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "--pack") {
            auto format = OutputFormat::parse(argv[4]);
            if (!format) throw std::runtime_error(format.error());
            pack_or_throw(argv[2], std::stoull(argv[3]), format->kind);
            return 0;
        }
        run(argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_organize: %s\n", e.what());
        return 1;
    }
    return 0;
}
