// Thumbnails (360 × 540) of JPEG pages of 2000 × 3000 through the thumbnail cache with an empty
// cache, against `vipsthumbnail --size 360x540` on the same files in the same run, interleaved:
// one maker against one process, three makers against three processes, and a new library of CBZ
// volumes scanned and its series covers made against fifteen processes over the same cover pages.
// Then what the two process-wide vips settings would cost (vectors off, one vips thread), where a
// thumbnail's time goes, and the cost of a hit. Warm file cache; the best of the rounds each. The
// whole run keeps to the first BENCH_CPUS processors (8). BENCH_PAGES, BENCH_COVERS and
// BENCH_ROUNDS make smaller runs.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <vips/vips.h>
#include <vips/vector.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/zip_writer.h"
#include "image/image.h"
#include "image/jpeg_scaled.h"
#include "library/listing_cache.h"
#include "library/scan.h"
#include "reader/page_loc.h"
#include "reader/thumbs.h"
#include "support/measure.h"
#include "support/page_jpeg.h"
#include "support/run_quiet.h"

namespace fs = std::filesystem;
using kavrel::bench::env_int;
using kavrel::bench::print_uptime;
using kavrel::bench::page_jpeg;
using kavrel::bench::run_quiet;
using Clock = std::chrono::steady_clock;
using namespace kavrel;

namespace {

constexpr int DISTINCT = 8;  // generated pictures, each saved under several page names
constexpr int VOLUMES_PER_SERIES = 10;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double timed(const std::function<void()>& prepare, const std::function<void()>& fn) {
    prepare();
    auto t0 = Clock::now();
    fn();
    return ms_since(t0);
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<std::uint8_t> bytes(fs::file_size(p));
    f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void empty_folder(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
}

void write_cbz(const fs::path& p, const std::string& first_page) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    archive::ZipWriter w(fd);
    const std::string small = "not a page that is read";
    for (int i = 0; i < 3; ++i) {
        const std::string& b = i == 0 ? first_page : small;
        char name[32];
        std::snprintf(name, sizeof name, "%03d.jpg", i + 1);
        if (!w.add(name, {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()})) std::exit(1);
    }
    if (!w.finish()) std::exit(1);
    ::close(fd);
}

void fail_if(bool bad, const char* what) {
    if (!bad) return;
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// vipsthumbnail over `files` split among `processes` processes started together.
void run_reference(const std::vector<fs::path>& files, int processes, const fs::path& out) {
    std::vector<std::thread> runs;
    for (int p = 0; p < processes; ++p) {
        runs.emplace_back([&, p] {
            std::vector<std::string> argv = {"vipsthumbnail", "--size", "360x540", "-o", (out / "%s.jpg[Q=80]").string()};
            for (std::size_t i = std::size_t(p); i < files.size(); i += std::size_t(processes))
                argv.push_back(files[i].string());
            fail_if(run_quiet(argv) != 0, "vipsthumbnail failed");
        });
    }
    for (auto& t : runs) t.join();
}

void print_ratio(const char* name, double value, const char* unit, double ref, const char* against) {
    std::printf("%s: %.2f %s (%.2f x vs %s)\n", name, value, unit, value / ref, against);
    std::fflush(stdout);
}

VipsImage* check(VipsImage* img) {
    fail_if(!img, vips_error_buffer());
    return img;
}

}  // namespace

// Keeps this process and the processes it starts to the first `cpus` processors it may use.
int keep_to_cpus(int cpus) {
    cpu_set_t all, first;
    CPU_ZERO(&first);
    if (sched_getaffinity(0, sizeof all, &all) != 0) return 0;
    int kept = 0;
    for (int c = 0; c < CPU_SETSIZE && kept < cpus; ++c)
        if (CPU_ISSET(c, &all)) CPU_SET(c, &first), ++kept;
    fail_if(sched_setaffinity(0, sizeof first, &first) != 0, "cannot keep to the first processors");
    return kept;
}

int main() {
    // Before any thread starts, so that every thread of the run inherits it.
    const int cpus = keep_to_cpus(std::max(1, env_int("BENCH_CPUS", 8)));
    const int pages_n = env_int("BENCH_PAGES", 200);
    const int covers_n = env_int("BENCH_COVERS", 1500);
    const int rounds = std::max(1, env_int("BENCH_ROUNDS", 3));
    char tmpl[] = "/tmp/kavrel-bench-thumbs-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const fs::path pages_dir = root / "pages";
    fs::create_directories(pages_dir);
    std::vector<std::string> distinct;
    for (int i = 0; i < DISTINCT; ++i) distinct.push_back(page_jpeg(i + 1));
    std::vector<fs::path> pages;
    std::size_t total_bytes = 0;
    for (int i = 0; i < pages_n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.jpg", i);
        pages.push_back(pages_dir / name);
        const auto& bytes = distinct[std::size_t(i % DISTINCT)];
        write_bytes(pages.back(), bytes);
        total_bytes += bytes.size();
    }
    for (const auto& p : pages) (void)read_bytes(p);  // into the file cache

    thumbs::init(root / "cache");
    const fs::path cache = root / "cache/thumbs";
    const fs::path ref_out = root / "reference";
    auto key = [](int i) { return "bench|" + std::to_string(i); };
    auto make_one = [&](int i) {
        auto got = thumbs::get_or_make(key(i), 360, 540, [&, i]() -> std::optional<thumbs::SourcePage> {
            return thumbs::SourcePage{pages[std::size_t(i)].filename().string(), read_bytes(pages[std::size_t(i)])};
        });
        fail_if(!got || got->mime != "image/jpeg", "no thumbnail");
    };
    auto make_all = [&] {
        for (int i = 0; i < pages_n; ++i) make_one(i);
    };
    auto make_three = [&] {
        std::vector<std::thread> makers;
        for (int t = 0; t < 3; ++t)
            makers.emplace_back([&, t] {
                for (int i = t; i < pages_n; i += 3) make_one(i);
            });
        for (auto& m : makers) m.join();
    };
    auto fresh_cache = [&] { empty_folder(cache); };
    auto fresh_ref = [&] { empty_folder(ref_out); };

    print_uptime();
    std::printf("thumbs_cpus: %d processors\n", cpus);
    std::printf("thumbs_source_page_size: %.2f MB (%d JPEG pages of 2000x3000)\n", double(total_bytes) / pages_n / 1e6,
                pages_n);

    // One maker against one process, three against three, interleaved so both see the same load.
    double one = 1e300, one_ref = 1e300, three = 1e300, three_ref = 1e300;
    for (int round = 0; round < rounds; ++round) {
        one = std::min(one, timed(fresh_cache, make_all));
        one_ref = std::min(one_ref, timed(fresh_ref, [&] { run_reference(pages, 1, ref_out); }));
        three = std::min(three, timed(fresh_cache, make_three));
        three_ref = std::min(three_ref, timed(fresh_ref, [&] { run_reference(pages, 3, ref_out); }));
    }
    print_ratio("thumbs_make_360x540", one / pages_n, "ms/thumbnail", one_ref / pages_n, "vipsthumbnail");
    print_ratio("thumbs_make_360x540_reference", one_ref / pages_n, "ms/thumbnail", one_ref / pages_n, "vipsthumbnail");
    print_ratio("thumbs_make_360x540_three_makers", three / pages_n, "ms/thumbnail", three_ref / pages_n,
                "three vipsthumbnail processes");

    // What each process-wide setting would cost, against the same run without it.
    double vectors_off = 1e300, one_thread = 1e300, plain = 1e300;
    for (int round = 0; round < rounds; ++round) {
        plain = std::min(plain, timed(fresh_cache, make_all));
        vips_vector_set_enabled(FALSE);
        vectors_off = std::min(vectors_off, timed(fresh_cache, make_all));
        vips_vector_set_enabled(TRUE);
        {
            image::OneVipsThread single;
            one_thread = std::min(one_thread, timed(fresh_cache, make_all));
        }
    }
    print_ratio("thumbs_make_vectors_off", vectors_off / pages_n, "ms/thumbnail", plain / pages_n, "vectors on");
    print_ratio("thumbs_make_one_vips_thread", one_thread / pages_n, "ms/thumbnail", plain / pages_n,
                "vips' own thread count");

    // Where a thumbnail's time goes: the page read, a decode without and with shrink-on-load (by vips'
    // loader and by libjpeg over the whole buffer), the resize of the shrunk decode, the JPEG encode.
    {
        double read_ms = 1e300, full_ms = 1e300, shrunk_ms = 1e300, direct_ms = 1e300, resize_ms = 1e300,
               encode_ms = 1e300;
        const int n = std::min(pages_n, 40);
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::vector<std::uint8_t>> bytes{std::size_t(n)};
            read_ms = std::min(read_ms, timed([] {}, [&] {
                for (int i = 0; i < n; ++i) bytes[std::size_t(i)] = read_bytes(pages[std::size_t(i)]);
            }));
            auto decode = [&](int shrink, std::vector<VipsImage*>& out) {
                for (int i = 0; i < n; ++i) {
                    VipsImage* in = nullptr;
                    fail_if(vips_jpegload_buffer(bytes[std::size_t(i)].data(), bytes[std::size_t(i)].size(), &in,
                                                 "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) != 0,
                            "decode failed");
                    out.push_back(check(vips_image_copy_memory(in)));
                    g_object_unref(in);
                }
            };
            std::vector<VipsImage*> full, shrunk, resized;
            full_ms = std::min(full_ms, timed([] {}, [&] { decode(1, full); }));
            for (auto* i : full) g_object_unref(i);
            const int shrink = image::thumbnail_jpeg_shrink(2000, 3000, {360, 540});
            shrunk_ms = std::min(shrunk_ms, timed([] {}, [&] { decode(shrink, shrunk); }));
            // The same shrink by libjpeg over the whole buffer, as the thumbnails decode a page.
            direct_ms = std::min(direct_ms, timed([] {}, [&] {
                for (int i = 0; i < n; ++i) {
                    auto got = image::decode_jpeg_scaled(bytes[std::size_t(i)],
                                                         [&](std::uint32_t, std::uint32_t) { return shrink; });
                    fail_if(!got || !*got, "direct decode failed");
                }
            }));
            resize_ms = std::min(resize_ms, timed([] {}, [&] {
                for (auto* in : shrunk) {
                    VipsImage* out = nullptr;
                    fail_if(vips_resize(in, &out, 360.0 / in->Xsize, "vscale", 540.0 / in->Ysize, "kernel",
                                        VIPS_KERNEL_LANCZOS3, nullptr) != 0,
                            "resize failed");
                    resized.push_back(check(vips_image_copy_memory(out)));
                    g_object_unref(out);
                }
            }));
            encode_ms = std::min(encode_ms, timed([] {}, [&] {
                for (auto* in : resized) {
                    void* buf = nullptr;
                    size_t len = 0;
                    fail_if(vips_jpegsave_buffer(in, &buf, &len, "Q", 80, "strip", TRUE, nullptr) != 0,
                            "encode failed");
                    g_free(buf);
                }
            }));
            for (auto* i : shrunk) g_object_unref(i);
            for (auto* i : resized) g_object_unref(i);
        }
        vips_error_clear();
        const double whole = one / pages_n;  // one thumbnail made by one maker, from above
        std::printf("thumbs_stage_read: %.2f ms/page (%.2f x vs a whole thumbnail)\n", read_ms / n, read_ms / n / whole);
        std::printf("thumbs_stage_decode_full_size: %.2f ms/page (%.2f x vs a whole thumbnail)\n", full_ms / n,
                    full_ms / n / whole);
        std::printf("thumbs_stage_decode_shrink_on_load: %.2f ms/page (%.2f x vs a whole thumbnail)\n", shrunk_ms / n,
                    shrunk_ms / n / whole);
        std::printf("thumbs_stage_decode_direct: %.2f ms/page (%.2f x vs vips' loader)\n", direct_ms / n,
                    direct_ms / shrunk_ms);
        std::printf("thumbs_stage_resize: %.2f ms/page (%.2f x vs a whole thumbnail)\n", resize_ms / n,
                    resize_ms / n / whole);
        std::printf("thumbs_stage_encode: %.2f ms/page (%.2f x vs a whole thumbnail)\n", encode_ms / n,
                    encode_ms / n / whole);
        std::fflush(stdout);
    }

    double hits = kavrel::bench::best_of(5, [] {}, make_all) * 1000;
    std::printf("thumbs_hit: %.4f ms/thumbnail (%.4f x vs making one)\n", hits / pages_n, hits / one);
    std::fflush(stdout);

    // A new library: series of CBZ volumes (hard links of a few archives) scanned in full, as the
    // library view does, and the covers primed with an empty cache, against fifteen vipsthumbnail
    // processes over the same cover pages.
    if (covers_n > 0) {
        const fs::path library = root / "library", sources = root / "sources", covers = root / "covers";
        for (const auto& d : {library, sources, covers}) fs::create_directories(d);
        for (int i = 0; i < DISTINCT; ++i) {
            write_cbz(sources / ("v" + std::to_string(i) + ".cbz"), distinct[std::size_t(i)]);
            write_bytes(sources / ("c" + std::to_string(i) + ".jpg"), distinct[std::size_t(i)]);
        }
        std::vector<std::string> series;
        std::vector<fs::path> cover_pages;
        for (int s = 0; s < covers_n; ++s) {
            char name[32];
            std::snprintf(name, sizeof name, "Series %04d", s);
            const fs::path dir = library / name;
            fs::create_directory(dir);
            for (int v = 0; v < VOLUMES_PER_SERIES; ++v) {
                char vol[32];
                std::snprintf(vol, sizeof vol, "Vol %02d.cbz", v + 1);
                fs::create_hard_link(sources / ("v" + std::to_string((s + v) % DISTINCT) + ".cbz"), dir / vol);
            }
            series.push_back(dir.string());
            cover_pages.push_back(covers / (std::string(name) + ".jpg"));
            fs::create_hard_link(sources / ("c" + std::to_string(s % DISTINCT) + ".jpg"), cover_pages.back());
        }
        double ref = timed(fresh_ref, [&] { run_reference(cover_pages, 15, ref_out); });
        double scanned = 0, primed = 0;
        fresh_cache();
        const double whole = timed([] {}, [&] {
            auto t0 = Clock::now();
            auto records = library::scan_paths_blocking("bench", series, false);
            scanned = ms_since(t0);
            fail_if(!records || records->size() != series.size(), "scan missed series");
            t0 = Clock::now();
            thumbs::prime_series_covers(series);
            primed = ms_since(t0);
        });
        fail_if(std::distance(fs::directory_iterator(cache), fs::directory_iterator()) != covers_n, "covers missing");
        std::printf("library_new_%d_volumes_scanned_and_covers_made: %.2f s (%.2f x vs vipsthumbnail over 15 "
                    "processes on the %d covers, %.2f s)\n",
                    covers_n * VOLUMES_PER_SERIES, whole / 1000, whole / ref, covers_n, ref / 1000);
        std::printf("library_new_stage_scan_%d_series: %.2f s (%.2f x vs the whole)\n", covers_n, scanned / 1000,
                    scanned / whole);
        std::printf("thumbs_prime_series_covers_%d_series_%d_volumes: %.2f s (%.2f x vs vipsthumbnail over 15 "
                    "processes)\n",
                    covers_n, covers_n * VOLUMES_PER_SERIES, primed / 1000, primed / ref);
        // What finding a cover costs before it is made (the series listed, its first volume opened,
        // its first page read), on one thread, from the listing cache the run above filled.
        std::size_t cover_bytes = 0;
        const double found = timed([] {}, [&] {
            for (const auto& s : series) {
                auto chapters = library::list_chapters_cached(s);
                fail_if(chapters->empty(), "series without chapters");
                auto page = reader::chapter_page(chapters->front(), 0);
                fail_if(!page, "no cover page");
                cover_bytes += page->bytes.size();
            }
        });
        std::printf("thumbs_prime_stage_find_cover: %.2f ms/series (%.2f x vs the whole priming per series)\n",
                    found / covers_n, found / primed);
    }
    print_uptime();
    fs::remove_all(root);
    return 0;
}
