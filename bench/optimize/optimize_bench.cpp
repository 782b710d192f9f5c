// The optimizer against the reference encoders on 300 JPEG pages of 2000 × 3000, as loose files
// and as one CBZ: WebP q80 against `cwebp -q 80`, AVIF q80 against `avifenc -s 8 -j 1` with the
// same AV1 quantizer, the references run over the same files through `xargs -P $(nproc)`. Then the
// peak memory of a child process optimizing a 1 GB series with 8 workers at the default settings,
// and of 8 workers over a few webtoon strips of 800 × 20,000 (as AVIF: WebP cannot hold them).
// BENCH_PAGES and BENCH_SERIES_MB make smaller runs; BENCH_AVIF=0 leaves AVIF out; BENCH_RSS_ONLY=1
// gives the memory figures alone. The digest of the WebP output is printed, so a change to the
// scheduling can be shown to keep every byte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "lib/digest.h"
#include "lib/dispatcher_commands.h"
#include "optimize/optimize.h"
#include "support/measure.h"
#include "support/page_jpeg.h"
#include "support/run_quiet.h"

namespace fs = std::filesystem;
using kavrel::bench::page_jpeg;
using kavrel::bench::run_quiet;
using Clock = std::chrono::steady_clock;
using namespace kavrel;

namespace {

constexpr int DISTINCT = 8;
constexpr int QUALITY = 80;
// The AV1 quantizer our AVIF encoder uses for QUALITY (see Image::encode_avif).
constexpr int AV1_Q = ((100 - QUALITY) * 63 + 50) / 100;

using kavrel::bench::env_int;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void write_cbz(const fs::path& p, const std::vector<std::string>& pages, int count) {
    fs::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    archive::ZipWriter w(fd);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%04d.jpg", i);
        const auto& b = pages[std::size_t(i) % pages.size()];
        if (!w.add(name, {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()})) std::exit(1);
    }
    if (!w.finish()) std::exit(1);
    ::close(fd);
}

std::uint64_t folder_bytes(const fs::path& dir) {
    std::uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

struct Ours {
    double seconds = 0;
    std::uint64_t bytes = 0;
};

Ours run_ours(const fs::path& folder, const std::string& format, unsigned cpus, unsigned threads = 0) {
    std::error_code ec;
    for (const char* kind : {"images", "cbz"})
        fs::remove_all(folder / ("optimized " + std::string(kind) + " (" + format + ")"), ec);
    optimize::OptimizeRequest r;
    r.path = folder;
    r.format = format;
    r.quality = QUALITY;
    r.threads = threads;
    auto t0 = Clock::now();
    auto result = optimize::optimize_images_impl({}, r, [cpus] { return cpus; });
    double s = seconds_since(t0);
    if (!result || result->failed != 0 || result->images == 0) {
        std::fprintf(stderr, "optimizer run failed: %s\n", result ? "pages failed" : result.error().c_str());
        std::exit(1);
    }
    return {s, result->output_bytes};
}

Ours run_reference(const fs::path& pages, const fs::path& out, const std::string& command) {
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    std::string line = "cd '" + pages.string() + "' && ls *.jpg | xargs -P " + std::to_string(cpu_count()) + " -I{} " +
                       command;
    auto t0 = Clock::now();
    if (run_quiet({"sh", "-c", line}) != 0) {
        std::fprintf(stderr, "reference failed: %s\n", line.c_str());
        std::exit(1);
    }
    return {seconds_since(t0), folder_bytes(out)};
}

// The child process of the memory figure: one run with 8 workers at the default settings, then its
// own peak resident size (VmHWM of this program image, not of the parent it was spawned from) into
// `report`.
int rss_child(const char* folder, const char* report, const char* format) {
    optimize::OptimizeRequest r;
    r.path = folder;
    r.format = format;
    r.quality = QUALITY;
    const unsigned workers = unsigned(env_int("BENCH_RSS_WORKERS", 8));
    auto result = optimize::optimize_images_impl({}, r, [workers] { return workers + 1; });
    if (!result || result->failed != 0) return 1;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) std::ofstream(report) << std::atol(line.c_str() + 6) << "\n";
    return 0;
}

long child_peak_rss_kb(const fs::path& folder, const std::string& format) {
    std::error_code ec;  // each run starts without the output of the one before
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("optimized ")) fs::remove_all(e.path(), ec);
    std::string self = fs::read_symlink("/proc/self/exe");
    const fs::path report = folder.parent_path() / "rss.txt";
    std::vector<std::string> argv = {self, "--rss-child", folder.string(), report.string(), format};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args.data(), environ) != 0) std::exit(1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    long kb = 0;
    std::ifstream(report) >> kb;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || kb == 0) {
        std::fprintf(stderr, "memory child failed\n");
        std::exit(1);
    }
    return kb;
}

// SHA-256 over the output files' relative names and digests, in name order.
std::string output_digest(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string listing;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        listing += f.lexically_relative(dir).string() + " " + sha256_hex(bytes) + "\n";
    }
    return sha256_hex(listing);
}

void print(const char* name, const Ours& ours, const Ours& ref, int pages, const char* reference) {
    std::printf("%s: %.1f ms/page (%.2f x vs %s)\n", name, ours.seconds * 1000 / pages, ours.seconds / ref.seconds,
                reference);
    std::printf("%s_output: %.1f kB/page (%.2f x vs %s)\n", name, double(ours.bytes) / pages / 1e3,
                double(ours.bytes) / double(ref.bytes), reference);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--rss-child") return rss_child(argv[2], argv[3], argv[4]);
    const int pages = env_int("BENCH_PAGES", 300);
    const int series_mb = env_int("BENCH_SERIES_MB", 1000);
    char tmpl[] = "/tmp/kavrel-bench-optimize-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::vector<std::string> distinct;
    for (int i = 0; i < DISTINCT; ++i) distinct.push_back(page_jpeg(i + 1));
    std::uint64_t source = 0;
    for (int i = 0; i < pages; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%04d.jpg", i);
        write_bytes(root / "loose" / name, distinct[std::size_t(i % DISTINCT)]);
        source += distinct[std::size_t(i % DISTINCT)].size();
    }
    write_cbz(root / "archive" / "pages.cbz", distinct, pages);
    kavrel::bench::print_uptime();
    std::printf("optimize_source_page_size: %.2f MB (%d JPEG pages of 2000x3000)\n", double(source) / pages / 1e6,
                pages);
    std::fflush(stdout);

    const bool rss_only = env_int("BENCH_RSS_ONLY", 0) != 0;  // the memory figure alone
    // The run keeps one processor back, so it is told of one more to use them all as xargs does.
    const unsigned cpus = cpu_count() + 1;
    const std::string cwebp = "cwebp -quiet -q " + std::to_string(QUALITY) + " {} -o '" + (root / "ref").string() +
                              "/{}.webp'";
    Ours webp_loose{1e300, 0}, webp_cbz{1e300, 0}, webp_ref{1e300, 0};
    for (int round = 0; round < (rss_only ? 0 : 2); ++round) {  // interleaved, so both see the same machine load
        auto o = run_ours(root / "loose", "webp", cpus);
        auto z = run_ours(root / "archive", "webp", cpus);
        auto r = run_reference(root / "loose", root / "ref", cwebp);
        if (o.seconds < webp_loose.seconds) webp_loose = o;
        if (z.seconds < webp_cbz.seconds) webp_cbz = z;
        if (r.seconds < webp_ref.seconds) webp_ref = r;
    }
    if (!rss_only) {
        print("optimize_webp_q80_loose", webp_loose, webp_ref, pages, "cwebp -q 80");
        print("optimize_webp_q80_cbz", webp_cbz, webp_ref, pages, "cwebp -q 80");
        std::printf("optimize_webp_output_sha256: %s (loose), %s (cbz)\n",
                    output_digest(root / "loose" / "optimized images (webp)").c_str(),
                    output_digest(root / "archive" / "optimized cbz (webp)").c_str());
        std::fflush(stdout);
    }
    if (!rss_only && env_int("BENCH_AVIF", 1) != 0) {

    const std::string avifenc = "avifenc -s 8 -j 1 -y 420 --min " + std::to_string(AV1_Q) + " --max " +
                                std::to_string(AV1_Q) + " {} '" + (root / "ref").string() + "/{}.avif'";
    auto avif_loose = run_ours(root / "loose", "avif", cpus);
    auto avif_cbz = run_ours(root / "archive", "avif", cpus);
    auto avif_ref = run_reference(root / "loose", root / "ref", avifenc);
    print("optimize_avif_q80_loose", avif_loose, avif_ref, pages, "avifenc -s 8 -j 1");
    print("optimize_avif_q80_cbz", avif_cbz, avif_ref, pages, "avifenc -s 8 -j 1");
    std::fflush(stdout);
    }

    // Memory: half the series as loose pages, half as one archive.
    fs::path series = root / "series";
    std::uint64_t written = 0;
    int n = 0;
    std::vector<std::string> cbz_pages;
    while (written < std::uint64_t(series_mb) * 1000000) {
        const auto& b = distinct[std::size_t(n % DISTINCT)];
        char name[48];
        std::snprintf(name, sizeof name, "ch%02d/p%04d.jpg", n / 100, n);
        if (n % 2 == 0) write_bytes(series / name, b);
        else cbz_pages.push_back(b);
        written += b.size();
        ++n;
    }
    write_cbz(series / "Vol 01.cbz", cbz_pages, int(cbz_pages.size()));
    cbz_pages.clear();
    const long peak = child_peak_rss_kb(series, "webp");
    kavrel::bench::print_uptime();
    std::printf("optimize_peak_rss_8_workers: %.0f MB (%.2f x vs limit 300 MB; %.2f GB series, default settings)\n",
                peak / 1024.0, peak / 1024.0 / 300, double(written) / 1e9);
    std::fflush(stdout);
    fs::remove_all(series);

    // Webtoon strips: each page alone is larger than a 2000 × 3000 one many times over.
    const int strips = env_int("BENCH_STRIPS", 4);
    if (strips <= 0) {
        fs::remove_all(root);
        return 0;
    }
    fs::path tall_dir = root / "strips";
    for (int i = 0; i < strips; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "s%02d.jpg", i);
        write_bytes(tall_dir / name, page_jpeg(20 + i, 800, 20000));
    }
    // One strip's encode alone is above the limit; what the default settings show is that it is
    // not multiplied by the workers.
    const long tall = child_peak_rss_kb(tall_dir, "avif");
    kavrel::bench::print_uptime();
    std::printf("optimize_peak_rss_8_workers_strips: %.0f MB (%.2f x vs limit 300 MB; %d pages of 800x20000)\n",
                tall / 1024.0, tall / 1024.0 / 300, strips);
    std::fflush(stdout);
    fs::remove_all(root);
    return 0;
}
