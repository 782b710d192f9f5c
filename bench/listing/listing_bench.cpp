// Chapter listing of three large series, each beside the same tree listed by a reference tool in
// the same run: a series of chapter folders and a folder of loose images against
// `find <dir> -maxdepth 2`, a multi-chapter ZIP against `zipinfo -1`. Warm file cache.
#include <zip.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "library/archive_layout.h"
#include "library/chapter_listing.h"
#include "support/run_quiet.h"

using namespace kavrel::library;
namespace fs = std::filesystem;
using kavrel::bench::run_quiet;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(int runs, const std::function<void()>& fn) {
    fn();  // warm up
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void touch(const fs::path& p) { std::ofstream(p, std::ios::binary); }

std::string numbered(const char* fmt, int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

void report(const char* name, double ours, double reference, const char* reference_name) {
    std::printf("%s: %.3f ms (%.2f x vs %s)\n", name, ours, ours / reference, reference_name);
    std::printf("%s_reference: %.3f ms (1.00 x vs %s)\n", name, reference, reference_name);
    std::fflush(stdout);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/kavrel-bench-listing-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const int runs = 21;

    // (a) 2,000 chapter folders of 20 pages each.
    const fs::path series = root / "series";
    for (int c = 1; c <= 2000; ++c) {
        fs::path ch = series / numbered("Chapter %04d", c);
        fs::create_directories(ch);
        for (int p = 1; p <= 20; ++p) touch(ch / numbered("%03d.jpg", p));
    }
    // (b) 20,000 loose images.
    const fs::path loose = root / "loose";
    fs::create_directories(loose);
    for (int p = 1; p <= 20000; ++p) touch(loose / numbered("page_%05d.jpg", p));
    // (c) one ZIP of 5,000 entries in 100 chapter folders.
    const fs::path zseries = root / "zip";
    fs::create_directories(zseries);
    const fs::path zpath = zseries / "Series Vol 01.cbz";
    {
        int err = 0;
        zip_t* za = zip_open(zpath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        static const char page[] = "page";
        for (int c = 1; c <= 100; ++c)
            for (int p = 1; p <= 50; ++p) {
                std::string name = numbered("Chapter %03d/", c) + numbered("%03d.jpg", p);
                zip_int64_t idx = zip_file_add(za, name.c_str(), zip_source_buffer(za, page, 4, 0), 0);
                zip_set_file_compression(za, idx, ZIP_CM_STORE, 0);
            }
        zip_close(za);
    }

    double spawn = median_ms(runs, [] { run_quiet({"true"}); });
    std::printf("spawn_overhead: %.3f ms (1.00 x vs true)\n", spawn);

    size_t n = 0;
    double a = median_ms(runs, [&] { n = list_chapters_impl(series, true).size(); });
    double a_ref = median_ms(runs, [&] { run_quiet({"find", series.string(), "-maxdepth", "2"}); });
    if (n != 2000) std::fprintf(stderr, "series: %zu chapters\n", n);
    report("listing_series_2000_folders", a, a_ref, "find -maxdepth 2");

    double b = median_ms(runs, [&] { n = list_chapters_impl(loose, true).size(); });
    double b_ref = median_ms(runs, [&] { run_quiet({"find", loose.string(), "-maxdepth", "2"}); });
    if (n != 1) std::fprintf(stderr, "loose: %zu chapters\n", n);
    report("listing_loose_20000_images", b, b_ref, "find -maxdepth 2");

    // A new modification second on every run, so the archive's central directory is read each time.
    auto when = fs::last_write_time(zpath);
    int tick = 0;
    double c = median_ms(runs, [&] {
        fs::last_write_time(zpath, when + std::chrono::seconds(++tick));
        n = list_chapters_impl(zseries, true).size();
    });
    double c_ref = median_ms(runs, [&] { run_quiet({"zipinfo", "-1", zpath.string()}); });
    if (n != 100) std::fprintf(stderr, "zip: %zu chapters\n", n);
    report("listing_zip_5000_entries_100_chapters", c, c_ref, "zipinfo -1");
    // libzip converts every entry's DOS time with mktime, which re-reads the time-zone file on
    // each call unless TZ is set; show the figure a process with TZ set gets.
    if (!std::getenv("TZ")) {
        setenv("TZ", ":/etc/localtime", 1);
        tzset();
        double c_tz = median_ms(runs, [&] {
            fs::last_write_time(zpath, when + std::chrono::seconds(++tick));
            n = list_chapters_impl(zseries, true).size();
        });
        report("listing_zip_5000_entries_100_chapters_tz_set", c_tz, c_ref, "zipinfo -1");
    }
    double c_cached = median_ms(runs, [&] { n = list_chapters_impl(zseries, true).size(); });
    report("listing_zip_5000_entries_layout_cached", c_cached, c_ref, "zipinfo -1");

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
