// A series download as the command runs it: a fake Suwayomi on 127.0.0.1 serves 50 chapters
// of 20 JPEG pages (about 200 KB each, held in memory), the plan packs 5 volumes of 10 chapters
// into CBZ with the loose chapters deleted, and MangaDex (faked too) knows no match. Reference, in
// the same run: one curl fetching the same 1,000 URLs in order over one kept-alive connection,
// then `zip -0 -r -q` per volume and `sync -f`; the fake server sends without delay (TCP_NODELAY).
// Prints the time, pages per second and the peak memory, then the fetching alone (the chapters
// kept loose) against curl alone.
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/service_addresses.h"
#include "image/image.h"
#include "lib/json.h"
#include "suwayomi/download.h"
#include "support/measure.h"
#include "support/page_jpeg.h"
#include "support/run_quiet.h"

namespace kavrel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int CHAPTERS = 50;
constexpr int PAGES = 20;
constexpr int PER_VOLUME = 10;
constexpr std::int64_t MANGA = 1;

// The benchmarks' page picture scaled down to about 200 KB of JPEG.
std::string small_page(int seed) {
    const std::string full = page_jpeg(seed);
    auto decoded = image::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(full.data()), full.size()));
    auto fitted = decoded ? decoded->fit({900, 1350}) : Result<image::Image>(fail(decoded.error()));
    auto bytes = fitted ? fitted->encode_jpeg(85) : Result<std::vector<std::uint8_t>>(fail(fitted.error()));
    if (!bytes) {
        std::fprintf(stderr, "cannot make a page: %s\n", bytes.error().c_str());
        std::exit(1);
    }
    return std::string(bytes->begin(), bytes->end());
}

// Made in a child process, so the memory the picture maker used is not counted as the download's.
std::vector<std::string> make_pages(const fs::path& dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (int p = 0; p < PAGES; ++p) std::ofstream(dir / std::to_string(p), std::ios::binary) << small_page(p + 1);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    std::vector<std::string> pages;
    for (int p = 0; p < PAGES; ++p) {
        std::ifstream in(dir / std::to_string(p), std::ios::binary);
        pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return pages;
}

std::string page_path(int chapter, int page) {
    return "/api/v1/manga/1/chapter/" + std::to_string(chapter) + "/page/" + std::to_string(page);
}

struct FakeServers {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::vector<std::string> pages;

    explicit FakeServers(std::vector<std::string> page_bytes) : pages(std::move(page_bytes)) {
        Json list = Json::array();
        for (int c = 1; c <= CHAPTERS; ++c)
            list.push_back({{"name", "Chapter " + std::to_string(c)}, {"chapterNumber", c}, {"index", c},
                            {"pageCount", PAGES}});
        const std::string list_body = list.dump();
        server.Get("/api/v1/manga/1/chapters", [list_body](const httplib::Request&, httplib::Response& res) {
            res.set_content(list_body, "application/json");
        });
        server.Get(R"(/api/v1/manga/1/chapter/(\d+))", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Json{{"pageCount", PAGES}}.dump(), "application/json");
        });
        server.Get(R"(/api/v1/manga/1/chapter/(\d+)/page/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const int p = std::stoi(req.matches[2].str());
            if (p < 0 || p >= PAGES) {
                res.status = 404;
                return;
            }
            res.set_content(pages[std::size_t(p)], "image/jpeg");
        });
        // MangaDex: the title search finds nothing.
        server.Get("/manga", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"result":"ok","data":[]})", "application/json");
        });
        // As a web server does for request and answer traffic: with Nagle's algorithm on, the
        // tail of a page waits for the client's delayed acknowledgement (40 ms) now and then, and
        // both sides measured that timer more than themselves. SUWA_BENCH_NAGLE=1 keeps it on.
        server.set_tcp_nodelay(env_int("SUWA_BENCH_NAGLE", 0) == 0);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeServers() {
        server.stop();
        thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

suwayomi::DownloadArgs download_args(const std::string& base, const fs::path& library) {
    suwayomi::DownloadArgs a{suwayomi::Conn(base, "", "")};
    a.manga_id = MANGA;
    a.library_root = library.string();
    a.series_name = "Bench Series";
    for (int v = 0; v < CHAPTERS / PER_VOLUME; ++v) {
        organize::PlanVolume volume{std::uint32_t(v + 1), {}};
        for (int c = 1; c <= PER_VOLUME; ++c) volume.chapters.push_back(v * PER_VOLUME + c);
        a.plan.push_back(volume);
    }
    a.format = *organize::OutputFormat::parse("cbz");
    a.delete_loose = true;
    return a;
}

// The process's peak resident size, from the kernel's high-water mark.
double peak_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void reference_fetch(const std::string& base, const fs::path& work) {
    const fs::path config = work / "curl.cfg";
    {
        std::ofstream cfg(config);
        for (int c = 1; c <= CHAPTERS; ++c)
            for (int p = 0; p < PAGES; ++p) {
                char name[32];
                std::snprintf(name, sizeof name, "%04d.jpg", p + 1);
                cfg << "url = \"" << base << page_path(c, p) << "\"\n"
                    << "output = \"" << (work / ("c" + std::to_string(c)) / name).string() << "\"\n";
            }
    }
    if (run_quiet({"curl", "-s", "--fail", "--create-dirs", "-K", config.string()}) != 0) {
        std::fprintf(stderr, "suwayomi_download: curl failed\n");
        std::exit(1);
    }
}

void reference_run(const std::string& base, const fs::path& work) {
    reference_fetch(base, work);
    for (int v = 0; v < CHAPTERS / PER_VOLUME; ++v) {
        std::vector<std::string> argv = {"zip", "-0", "-r", "-q", (work / ("vol" + std::to_string(v + 1) + ".cbz")).string()};
        for (int c = 1; c <= PER_VOLUME; ++c) argv.push_back((work / ("c" + std::to_string(v * PER_VOLUME + c))).string());
        if (run_quiet(argv) != 0) std::exit(1);
    }
    run_quiet({"sync", "-f", work.string()});
}

}  // namespace
}  // namespace kavrel::bench

int main() {
    using namespace kavrel;
    using namespace kavrel::bench;
    namespace fs = std::filesystem;
    const int runs = env_int("SUWA_BENCH_RUNS", 3);
    TempRoot root("kavrel-bench-suwayomi");
    FakeServers fake(make_pages(root.path));
    http::set_service_address(http::MANGADEX_API, fake.base());
    http::set_service_address(http::MANGADEX_COVERS, fake.base() + "/covers");
    const fs::path library = root.path / "library", reference = root.path / "reference";
    const suwayomi::DownloadArgs args = download_args(fake.base(), library);

    auto fresh = [&] {
        std::error_code ec;
        fs::remove_all(library, ec);
        fs::remove_all(reference, ec);
        fs::create_directories(library);
        fs::create_directories(reference);
    };
    std::string failure;
    const double ours = best_of(runs, fresh, [&] {
        auto got = suwayomi::download_series(args);
        if (!got) failure = got.error();
        else if (got->volumes.size() != std::size_t(CHAPTERS / PER_VOLUME) || !got->skipped_pages.empty())
            failure = "unexpected answer: " + Json(*got).dump();
    });
    if (!failure.empty()) {
        std::fprintf(stderr, "suwayomi_download: %s\n", failure.c_str());
        return 1;
    }
    const double peak = peak_mb();
    const double ref = best_of(runs, fresh, [&] { reference_run(fake.base(), reference); });
    const double pages = CHAPTERS * PAGES;
    report("suwayomi_download 1000 pages into 5 CBZ", ours, "s", ref, "curl + zip -0 + sync");
    report("suwayomi_download pages/s", pages / ours, "pages/s", pages / ref, "curl + zip -0 + sync");
    report("suwayomi_download peak memory", peak, "MB", 200.0, "200 MB limit");

    // Where the time goes: the pages alone, fetched into chapter folders without packing,
    // against curl alone; taken in turns, so both see the same load.
    suwayomi::DownloadArgs loose = args;
    loose.raw = true;
    double fetched = 1e300, curl = 1e300;
    for (int i = 0; i < runs; ++i) {
        fetched = std::min(fetched, best_of(1, fresh, [&] {
            auto got = suwayomi::download_series(loose);
            if (!got || !got->skipped_pages.empty()) failure = got ? "pages skipped" : got.error();
        }));
        curl = std::min(curl, best_of(1, fresh, [&] { reference_fetch(fake.base(), reference); }));
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "suwayomi_download: %s\n", failure.c_str());
        return 1;
    }
    report("suwayomi_download_stage_fetch", fetched, "s", curl, "curl");
    return 0;
}
