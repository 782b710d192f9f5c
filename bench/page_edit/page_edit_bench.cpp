// Backing up and rewriting a 200-page CBZ (1 MB stored pages) with one page deleted, against
// `cp` (the backup) + `zip -q -d` of that entry + `sync`; and the peak memory of the edit, which
// must not grow with the archive (pages are copied raw, never held).
#include <sys/resource.h>

#include <fstream>
#include <random>

#include <fmt/format.h>
#include <httplib.h>

#include "archive/zip_archive.h"
#include "lib/json.h"
#include "testhost/host_server.h"
#include "library/names.h"
#include "page_edit/backup.h"
#include "page_edit/page_edit.h"
#include "page_edit/write_plan.h"
#include "support/measure.h"
#include "support/page_jpeg.h"
#include "support/run_quiet.h"

namespace fs = std::filesystem;
using namespace kavrel;
using namespace kavrel::page_edit;
using bench::run_quiet;

namespace {

void make_cbz(const fs::path& dir, const fs::path& cbz, int pages) {
    auto staging = dir / "staging";
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::mt19937_64 rng(pages);
    std::vector<std::uint64_t> buf(1 << 17);  // 1 MiB of noise: stored, as a JPEG would be
    for (int i = 0; i < pages; ++i) {
        for (auto& w : buf) w = rng();
        std::ofstream(staging / fmt::format("p{:03}.jpg", i), std::ios::binary)
            .write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size() * 8));
    }
    fs::remove(cbz);
    if (run_quiet({"sh", "-c", "cd \"$0\" && zip -q -0 \"$1\" *.jpg", staging.string(), cbz.string()}) != 0)
        throw std::runtime_error("zip failed");
    fs::remove_all(staging);
}

// Our edit: backup while every page but one is written raw into the temporary, commit.
void edit(const fs::path& cbz, std::size_t drop) {
    std::vector<UnitPage> pages;
    {
        auto za = archive::ZipArchive::open(cbz).value();
        for (std::uint64_t i = 0; i < za.entry_count(); ++i)
            pages.push_back({cbz, std::string(*za.name(i)), 0, i, i, true});
    }
    std::vector<Assign> assigns;
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (i != drop) assigns.push_back({cbz, pages[i].entry, pages[i].entry, i, {}, 0, {}});
    FileList files = unique_files(pages), none;
    PathSet changed{cbz};
    std::map<std::size_t, std::vector<std::uint8_t>> transformed;
    Sources sources;
    WritePlan plan;
    std::uint64_t done = 0;
    WriteInputs in{assigns, pages, files, none, changed, transformed};
    if (!backup_and_write(in, {}, sources, done, {}, plan)) throw std::runtime_error("backup or write failed");
    if (!commit_plan(plan, pages, changed)) throw std::runtime_error("commit failed");
}

// One command through the test host's HTTP bridge; throws on anything but 200.
Json call(httplib::Client& c, const std::string& name, const Json& args) {
    auto r = c.Post("/ipc/" + name, args.dump(), "application/json");
    if (!r || r->status != 200) throw std::runtime_error(name + " failed: " + (r ? r->body : std::string("no answer")));
    return Json::parse(r->body);
}

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main() {
    bench::TempRoot tmp("kavrel-bench-page-edit");
    init(tmp.path / "cache");
    const int pages = bench::env_int("KAVREL_BENCH_PAGES", 200);
    const int runs = bench::env_int("KAVREL_BENCH_RUNS", 3);
    auto pristine = tmp.path / "pristine.cbz", cbz = tmp.path / "Vol 1.cbz";

    // Memory first, on a quarter of the archive and then on all of it.
    make_cbz(tmp.path, pristine, pages / 4);
    fs::copy_file(pristine, cbz, fs::copy_options::overwrite_existing);
    edit(cbz, 1);
    double small_mb = peak_mb();
    make_cbz(tmp.path, pristine, pages);
    fs::copy_file(pristine, cbz, fs::copy_options::overwrite_existing);
    edit(cbz, 1);
    double full_mb = peak_mb();

    auto restore = [&] {
        fs::copy_file(pristine, cbz, fs::copy_options::overwrite_existing);
        run_quiet({"sync"});
    };
    auto name = fmt::format("p{:03}.jpg", pages / 2);
    auto ref_backup = tmp.path / "backup.cbz";
    // Taken in turns, so both see the same load on the shared disk; the best of each.
    double ours = 1e300, reference = 1e300;
    for (int i = 0; i < runs; ++i) {
        restore();
        ours = std::min(ours, bench::seconds([&] {
            edit(cbz, std::size_t(pages / 2));
            run_quiet({"sync"});
        }));
        restore();
        reference = std::min(reference, bench::seconds([&] {
            run_quiet({"cp", cbz.string(), ref_backup.string()});
            run_quiet({"zip", "-q", "-d", cbz.string(), name});
            run_quiet({"sync"});
        }));
    }
    bench::report("page_edit_backup_rewrite_200_pages", ours, "s", reference, "cp + zip -d + sync");

    // The whole command through the test host: delete one page, then reverse the order.
    testhost::HostServer host({});
    int port = host.start();
    if (port < 0) throw std::runtime_error("test host did not start");
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(600);
    auto series = tmp.path / "series";
    fs::create_directories(series);
    auto vol = series / "Vol 1.cbz";
    Json where = {{"path", series.string()}, {"indices", {0}}};
    auto apply = [&](const Json& keep) {
        Json args = where;
        args["sig"] = call(c, "page_edit_info", where)["sig"];
        args["keep"] = keep;
        return bench::seconds([&] {
            call(c, "apply_page_edits", args);
            run_quiet({"sync"});
        });
    };
    Json drop = Json::array(), reverse = Json::array();
    for (int i = 0; i < pages; ++i) {
        if (i != pages / 2) drop.push_back(Json{{"id", i}});
        reverse.push_back(Json{{"id", pages - 1 - i}});
    }
    double del = 1e300, reorder = 1e300, ref = 1e300;
    auto put_back = [&] {
        fs::copy_file(pristine, vol, fs::copy_options::overwrite_existing);
        run_quiet({"sync"});
    };
    for (int i = 0; i < runs; ++i) {
        put_back();
        del = std::min(del, apply(drop));
        put_back();
        reorder = std::min(reorder, apply(reverse));
        put_back();
        ref = std::min(ref, bench::seconds([&] {
            run_quiet({"cp", vol.string(), ref_backup.string()});
            run_quiet({"zip", "-q", "-d", vol.string(), name});
            run_quiet({"sync"});
        }));
    }
    bench::report("apply_page_edits_delete_one_200_pages", del, "s", ref, "cp + zip -d + sync");
    bench::report("apply_page_edits_reorder_200_pages", reorder, "s", ref, "cp + zip -d + sync");

    // A cover set on the same volume and its undo.
    put_back();
    auto cover = tmp.path / "cover.jpg";
    {
        auto bytes = bench::page_jpeg(1);
        std::ofstream(cover, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    Json set = where;
    set["file"] = cover.string();
    std::string undo_id;
    double cover_s = bench::seconds([&] { undo_id = call(c, "set_volume_cover", set)["undoId"]; });
    double undo_s = bench::seconds([&] { call(c, "undo_page_edit", {{"undoId", undo_id}}); });
    bench::report("set_volume_cover_200_pages", cover_s, "s", ref, "cp + zip -d + sync");
    bench::report("undo_page_edit_200_pages", undo_s, "s", ref, "cp + zip -d + sync");
    host.stop();
    bench::report("page_edit_peak_rss", full_mb, "MB", small_mb, "the same edit on a quarter of the pages");
    return 0;
}
