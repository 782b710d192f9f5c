// optimize_images through the test host: the mirrored output tree, archives, resume, selection,
// messages, cancel and a crash mid-run.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "optimize/optimize.h"
#include "optimize/optimize_fixtures.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::cbz_entries;
using test::ok_json;
using test::optimize_args;
using test::page_jpeg;
using test::run;
using test::TempDir;
using test::TesthostProcess;
using test::write_cbz;
using test::write_file;

// One series holds two archives and a loose page in a subfolder. The first run is checked through
// its reply, the output tree, the zip tools and the progress events. The same call is then
// repeated to show that finished outputs are recognised from what lies on disk and not made again.
TEST(OptimizeRun, MirrorsTheTreeWritesStoredArchivesAndResumes) {
    TempDir dir;
    fs::path series = dir / "Series";
    const std::string comic_info = "<?xml version=\"1.0\"?>\n<ComicInfo><Title>T</Title></ComicInfo>\n";
    // This archive mixes two folder entries, a page at the root, a page with an upper-case
    // extension in a subfolder and a file that is no image, so one output shows how each kind is
    // treated.
    write_cbz(series / "Vol 01.cbz", {{"sub/", ""},
                                      {"001.jpg", page_jpeg()},
                                      {"ComicInfo.xml", comic_info},
                                      {"sub/002.PNG", test::encoded_picture(90, 90, ".png")},
                                      {"notes/", ""}});
    write_cbz(series / "Vol 2.zip", {{"01.jpg", page_jpeg()}});
    write_file(series / "extras" / "01.jpg", page_jpeg());
    // With the common umask of 022 a new file gets 0644, so 0640 shows that the mode was copied
    // from the source and did not come from file creation.
    fs::permissions(series / "Vol 2.zip", fs::perms(0640));
    TesthostProcess host;
    test::EventStream events(host.port());
    // The stream has to be connected before the run starts, otherwise progress events sent early
    // could be missed and the wait further down might find none.
    ASSERT_TRUE(events.wait_connected());

    // The format is given with blanks and mixed case on purpose. The output folder is still named
    // "(webp)", so the value is trimmed and lowered before it is used.
    Json r = ok_json(host.call("optimize_images", optimize_args(series, " WebP ").dump()));
    fs::path out = series / "optimized cbz (webp)";
    EXPECT_EQ(fs::status(out / "Vol 2.cbz").permissions(), fs::perms(0640));  // the source's rights carry over
    EXPECT_EQ(r["output_dir"], out.string());
    // Files counts outputs, not pages: extras/01.webp, Vol 01.cbz and Vol 2.cbz make 3.
    EXPECT_EQ(r["files"], 3);
    EXPECT_EQ(r["images"], 4);  // one loose, two in Vol 01, one in Vol 2
    EXPECT_EQ(r["skipped"], 0);
    EXPECT_EQ(r["failed"], 0);
    EXPECT_EQ(r["cancelled"], false);
    ASSERT_EQ(r["volumes"].size(), 2u);
    EXPECT_EQ(r["volumes"][0]["name"], "Vol 01.cbz");
    EXPECT_EQ(r["volumes"][1]["name"], "Vol 2.zip");
    // Comparing a vector pins the order of the fields as well as their names. The expected order
    // is not alphabetical, so the Json type must keep insertion order for this to hold.
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"output_dir", "files", "images", "skipped", "failed", "cancelled",
                                              "input_bytes", "output_bytes", "volumes"}));
    // Folders are listed with a trailing slash. The .kavrel-optimizer/ folder belongs to the
    // expected result, and Vol 2.zip has become Vol 2.cbz.
    EXPECT_EQ(test::tree(out), (std::vector<std::string>{".kavrel-optimizer/", "Vol 01.cbz", "Vol 2.cbz", "extras/",
                                                         "extras/01.webp"}));

    // Pages re-encoded under their new names, other entries byte for byte, no folder entries.
    auto entries = cbz_entries(out / "Vol 01.cbz");
    // Five entries went in and three come out, because sub/ and notes/ are dropped. The path
    // sub/002.webp alone still carries the folder.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "001.webp");
    EXPECT_EQ(entries[1].first, "ComicInfo.xml");
    EXPECT_EQ(entries[1].second, comic_info);
    EXPECT_EQ(entries[2].first, "sub/002.webp");
    EXPECT_EQ(image::sniff_format(test::bytes_of(entries[0].second)), image::Format::Webp);
    std::string info;
    ASSERT_EQ(run("unzip -t '" + (out / "Vol 01.cbz").string() + "'", &info), 0) << info;
    ASSERT_EQ(run("zipinfo -v '" + (out / "Vol 01.cbz").string() + "'", &info), 0);
    EXPECT_EQ(test::tree(out).size(), 5u);
    std::size_t stored = 0, dated = 0;
    // The search text is 19 characters long, so at + 19 is just past the colon. The blanks are
    // skipped and the next four characters compared with "none", which adds 1 for a stored entry.
    // The ++at keeps the next search from finding the same place again.
    for (std::size_t at = 0; (at = info.find("compression method:", at)) != std::string::npos; ++at)
        stored += info.compare(info.find_first_not_of(' ', at + 19), 4, "none") == 0;
    // 1980 Jan 1 is the earliest date a zip entry's DOS timestamp can hold. With that fixed date
    // on the three entries, the time of the run does not show in the archive.
    for (std::size_t at = 0; (at = info.find("1980 Jan 1 00:00:00", at)) != std::string::npos; ++at) ++dated;
    EXPECT_EQ(stored, 3u) << info;
    EXPECT_EQ(dated, 3u) << info;
    ASSERT_EQ(run("webpinfo -quiet '" + (out / "extras/01.webp").string() + "'"), 0);

    // Events: one per loose image and per archive entry that is no folder (1 + 3 + 1).
    auto progress = events.wait_for("optimize:progress");
    ASSERT_TRUE(progress);
    // The total is 5 although the reply says 4 images: ComicInfo.xml is copied and not encoded,
    // but it still counts as a step of progress.
    EXPECT_EQ(progress->data["total"], 5);
    std::vector<std::string> payload_keys;
    for (auto& [k, v] : progress->data.items()) payload_keys.push_back(k);
    EXPECT_EQ(payload_keys, (std::vector<std::string>{"done", "total", "label"}));

    // A second run writes nothing and lists every archive as skipped with both sizes.
    Json again = ok_json(host.call("optimize_images", optimize_args(series, "webp").dump()));
    EXPECT_EQ(again["files"], 0);
    EXPECT_EQ(again["images"], 0);
    // The three skipped outputs are the two archives and the loose page. A loose page has no entry
    // in volumes, which is why that list holds two.
    EXPECT_EQ(again["skipped"], 3);
    // The totals cover work done in this run only, so they are 0 here, while the entries in
    // volumes still report the sizes of the skipped archives.
    EXPECT_EQ(again["input_bytes"], 0);
    EXPECT_EQ(again["output_bytes"], 0);
    ASSERT_EQ(again["volumes"].size(), 2u);
    for (const auto& v : again["volumes"]) {
        EXPECT_EQ(v["skipped"], true);
        EXPECT_GT(v["input_bytes"].get<std::uint64_t>(), 0u);
        EXPECT_GT(v["output_bytes"].get<std::uint64_t>(), 0u);
    }
}

// Covers what happens when two sources would get the same output name, and when a page cannot be
// decoded. The same three kinds of page are put in a folder and in an archive, since both must
// follow the same naming.
TEST(OptimizeRun, SharedStemsKeptSourcesAndFailedPages) {
    TempDir dir;
    fs::path series = dir / "S";
    // Two sources of one stem in a folder and in an archive, plus a page that is no image.
    write_file(series / "c" / "001.jpg", page_jpeg());
    // Both 001.jpg and 001.png would become 001.webp. The first keeps that name and the second
    // gets its old extension worked into the stem, giving 001_png.webp, so neither overwrites the
    // other.
    write_file(series / "c" / "001.png", test::encoded_picture(100, 100, ".png"));
    write_file(series / "c" / "PAGE.JPG", "not a jpeg");
    write_cbz(series / "v.cbz", {{"001.jpg", page_jpeg()},
                                 {"001.png", test::encoded_picture(100, 100, ".png")},
                                 {"BAD.PNG", "broken"}});
    TesthostProcess host;
    Json r = ok_json(host.call("optimize_images", optimize_args(series).dump()));
    fs::path out = series / "optimized cbz (webp)";
    // The failures are PAGE.JPG in the folder and BAD.PNG in the archive. They do not fail the
    // run, and they still count as images: 3 loose and 3 archived make 6.
    EXPECT_EQ(r["failed"], 2);
    EXPECT_EQ(r["images"], 6);
    // A page that cannot be decoded is written with its bytes unchanged. It keeps its own format's
    // extension, but in lower case: PAGE.JPG becomes PAGE.jpg.
    EXPECT_EQ(test::tree(out / "c"), (std::vector<std::string>{"001.webp", "001_png.webp", "PAGE.jpg"}));
    EXPECT_EQ(test::read_file(out / "c" / "PAGE.jpg"), "not a jpeg");
    auto entries = cbz_entries(out / "v.cbz");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "001.webp");
    EXPECT_EQ(entries[1].first, "001_png.webp");
    EXPECT_EQ(entries[2].first, "BAD.png");
    EXPECT_EQ(entries[2].second, "broken");
    // The two sources are different pictures, so equal bytes here would mean that one source had
    // been written under both names.
    EXPECT_NE(entries[0].second, entries[1].second);

    Json again = ok_json(host.call("optimize_images", optimize_args(series).dump()));
    // Three loose outputs and one archive make 4. The kept copy of a failed page counts as
    // finished too, so it is not tried again on the next run.
    EXPECT_EQ(again["skipped"], 4);
    EXPECT_EQ(again["files"], 0);
}

// When the input is the "volumes cbz" folder itself, the output goes next to it in the series
// folder and not inside it. The run also combines AVIF, greyscale and a width limit.
TEST(OptimizeRun, VolumesFolderInGreyAvifWritesBesideIt) {
    // The size check below relies on the external avifdec tool, so the test is skipped where that
    // is not installed.
    if (run("command -v avifdec >/dev/null") != 0) GTEST_SKIP() << "avifdec missing";
    TempDir dir;
    fs::path series = dir / "S";
    write_cbz(series / "volumes cbz" / "Vol 1.cbz", {{"01.jpg", page_jpeg(300, 200)}});
    TesthostProcess host;
    Json r = ok_json(host.call(
        "optimize_images",
        optimize_args(series / "volumes cbz", "avif", {{"grayscale", true}, {"maxWidth", 150}, {"quality", 0}}).dump()));
    // The folder name carries the greyscale setting as well as the format, which keeps this output
    // apart from a colour AVIF run of the same series.
    fs::path out = series / "optimized cbz (avif, grayscale)";
    EXPECT_EQ(r["output_dir"], out.string());
    auto entries = cbz_entries(out / "Vol 1.cbz");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "01.avif");
    write_file(dir / "p.avif", entries[0].second);
    std::string info;
    ASSERT_EQ(run("avifdec --info '" + (dir / "p.avif").string() + "'", &info), 0) << info;
    // The source page is 300x200 and maxWidth is 150, so it is scaled by 150 / 300 = 0.5 on both
    // sides, giving 150x100.
    EXPECT_NE(info.find("150x100"), std::string::npos) << info;
}

// First a run limited to chosen units, then the requests that are refused. The error texts are
// compared in full because they are the whole body of the answer.
TEST(OptimizeRun, SelectionAndMessages) {
    TempDir dir;
    fs::path series = dir / "S";
    write_file(series / "01.jpg", page_jpeg());
    write_file(series / "Ch 1" / "01.jpg", page_jpeg());
    write_cbz(series / "Vol 02.cbz", {{"01.jpg", page_jpeg()}});
    write_cbz(series / "Vol 03.cbz", {{"01.jpg", page_jpeg()}});
    // The contents are neither a real CBR nor a real PDF, so the message about these formats can
    // rest only on the file extensions.
    write_file(dir / "other" / "a.cbr", "x");
    write_file(dir / "other" / "b.pdf", "x");
    fs::create_directories(dir / "empty");
    write_file(dir / "bad" / "x.cbz", "this is no zip");
    write_file(dir / "file.txt", "x");
    TesthostProcess host;

    // The key "." selects the loose pages directly in the series folder. It does not take in Ch 1,
    // and Vol 03.cbz is not named, so just two outputs appear.
    Json only = ok_json(host.call("optimize_images",
                                  optimize_args(series, "webp", {{"only", {"Vol 02.cbz", "."}}}).dump()));
    EXPECT_EQ(only["files"], 2);
    EXPECT_EQ(test::tree(series / "optimized cbz (webp)"),
              (std::vector<std::string>{".kavrel-optimizer/", "01.webp", "Vol 02.cbz"}));

    // Each row is one request that must answer 400 with exactly this message. The extra fields are
    // handed to optimize_args along with the path and format.
    struct Case {
        fs::path path;
        Json extra;
        std::string format;
        std::string message;
    } cases[] = {
        {dir / "file.txt", Json::object(), "webp", "Not a folder: " + (dir / "file.txt").string()},
        {dir / "missing", Json::object(), "webp", "Not a folder: " + (dir / "missing").string()},
        {series, Json::object(), "png", "Choose WebP or AVIF output"},
        {dir / "other", Json::object(), "webp",
         "Nothing to optimize: this series is in CBR/PDF format, which the image optimizer can't re-encode (only "
         "loose images and CBZ/ZIP)."},
        {dir / "empty", Json::object(), "webp", "No image files or CBZ/ZIP archives found."},
        {series, {{"only", {"nope"}}}, "webp", "None of the selected volumes/chapters were found in this folder."},
    };
    for (const auto& c : cases) {
        auto a = host.call("optimize_images", optimize_args(c.path, c.format, c.extra).dump());
        EXPECT_EQ(a.status, 400) << c.message;
        EXPECT_EQ(a.body, c.message);
    }
    // The text after the path comes from the zip reader and may vary, so only the start of the
    // message is compared.
    auto bad = host.call("optimize_images", optimize_args(dir / "bad").dump());
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with("Could not open " + (dir / "bad" / "x.cbz").string() + ": ")) << bad.body;
    // The archive is written under a .part name first. A source that cannot be opened must not
    // leave such a temporary behind.
    EXPECT_FALSE(fs::exists(dir / "bad" / "optimized cbz (webp)" / "x.cbz.part"));

    auto missing = host.call("optimize_images", R"({"path": "/tmp", "format": "webp"})");
    EXPECT_EQ(missing.status, 400);
    auto big_quality = host.call("optimize_images", optimize_args(series, "webp", {{"quality", 256}}).dump());
    EXPECT_EQ(big_quality.status, 400);  // not an unsigned 8-bit number
}

// A series large enough that a run is still going when the test acts on its first events.
void write_slow_series(const fs::path& series, int loose, int pages) {
    // The page is encoded once and reused, so building the series stays quick while the run under
    // test still has to encode each copy.
    std::string page = page_jpeg(900, 1200);
    for (int i = 0; i < loose; ++i) write_file(series / "ch" / fmt::format("{:03}.jpg", i), page);
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < pages; ++i) entries.emplace_back(fmt::format("{:03}.jpg", i), page);
    write_cbz(series / "Big.cbz", entries);
}

// Cancels while the only archive is half done. Pages already encoded are counted, but the archive
// itself is neither reported nor left on disk.
TEST(OptimizeRun, CancelDuringAnArchiveLeavesNoPartFile) {
    TempDir dir;
    fs::path series = dir / "S";
    // With no loose pages, the first progress event can come only from inside Big.cbz, so the
    // cancel lands while that archive is being made.
    write_slow_series(series, 0, 40);
    TesthostProcess host;
    test::EventStream events(host.port());
    ASSERT_TRUE(events.wait_connected());
    // A cancel sent before the run is forgotten when it starts.
    ASSERT_EQ(host.call("cancel_optimize").status, 200);
    // The call does not return until the run has ended, so it goes on a second thread and this one
    // stays free to send the cancel. One worker thread keeps the run slow enough to be caught
    // midway.
    auto running = std::async(std::launch::async, [&] {
        return host.call("optimize_images", optimize_args(series, "webp", {{"threads", 1}}).dump());
    });
    ASSERT_TRUE(events.wait_for("optimize:progress", std::chrono::seconds(60)));
    auto cancel = host.call("cancel_optimize");
    EXPECT_EQ(cancel.status, 200);
    EXPECT_EQ(cancel.body, "null");
    Json r = ok_json(running.get());
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(r["files"], 0);
    EXPECT_TRUE(r["volumes"].empty());
    // The count must lie between 1 and 39: some work was done before the cancel, but not all 40
    // pages.
    EXPECT_GE(r["images"].get<int>(), 1);
    EXPECT_LT(r["images"].get<int>(), 40);
    EXPECT_EQ(test::tree(series / "optimized cbz (webp)"), (std::vector<std::string>{".kavrel-optimizer/"}));
}

// SIGKILL cannot be caught, so no cleanup code runs in the host. Whatever is then found under a
// final name must already be complete, and a fresh host must be able to finish from that state.
TEST(OptimizeRun, AKilledRunLeavesOnlyWholeOutputsAndTheNextFinishes) {
    TempDir dir;
    fs::path series = dir / "S";
    write_slow_series(series, 24, 24);
    // The digests are taken before the first run, while the series holds nothing but sources. They
    // are compared at the end to show that neither run touched them.
    const auto sources = test::tree_digest(series);
    fs::path out = series / "optimized cbz (webp)";
    {
        // The inner scope ends the killed host, its event stream and the waiting call before a new
        // host is started on the same folder.
        TesthostProcess host;
        test::EventStream events(host.port());
        ASSERT_TRUE(events.wait_connected());
        auto running = std::async(std::launch::async, [&] {
            return host.call("optimize_images", optimize_args(series, "webp", {{"threads", 2}}).dump());
        });
        ASSERT_TRUE(events.wait_for("optimize:progress", std::chrono::seconds(60)));
        // The extra wait gives the run time to write some outputs, so that the kill falls among
        // finished and unfinished files.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(host.pid(), SIGKILL);
        // This joins the calling thread, which still uses host and series by reference. The answer
        // is ignored, as the connection may have broken with the host.
        running.get();
    }
    // What the killed run left: only whole files under their final names (and maybe temporaries).
    for (const auto& name : test::tree(out)) {
        fs::path p = out / name;
        // Folders have nothing to decode, and a .part file is allowed to be incomplete at this
        // point.
        if (name.ends_with("/") || name.ends_with(".part")) continue;
        if (name.ends_with(".cbz")) {
            EXPECT_EQ(run("unzip -tq '" + p.string() + "' >/dev/null"), 0) << name;
        } else {
            auto img = image::Image::decode(test::bytes_of(test::read_file(p)));
            EXPECT_TRUE(img) << name;
        }
    }
    TesthostProcess host;
    Json r = ok_json(host.call("optimize_images", optimize_args(series).dump()));
    // How far the killed run got varies, so only the sum is fixed: 24 loose pages and one archive
    // make 25, each either made now or skipped as already there.
    EXPECT_EQ(r["files"].get<int>() + r["skipped"].get<int>(), 25);
    auto files = test::tree(out);
    EXPECT_EQ(files.size(), 1u + 1u + 1u + 24u) << "marker, Big.cbz, ch/ and the pages";
    // Temporaries left by the killed run must be gone once the next run has finished.
    for (const auto& name : files) EXPECT_FALSE(name.ends_with(".part")) << name;
    EXPECT_EQ(run("unzip -tq '" + (out / "Big.cbz").string() + "' >/dev/null"), 0);
    for (const auto& name : files) {
        // A .jpg is accepted as well, since an output does not have to end up in the requested
        // format.
        if (!name.ends_with(".webp") && !name.ends_with(".jpg")) continue;
        EXPECT_TRUE(image::Image::decode(test::bytes_of(test::read_file(out / name)))) << name;
    }
    // The output folder now lies inside the series, so only ch/ is digested again. The keys lose
    // their first three characters to match: "ch/005.jpg" becomes "005.jpg".
    std::map<std::string, std::string> pages;
    for (const auto& [k, v] : sources)
        if (k.starts_with("ch/")) pages[k.substr(3)] = v;
    EXPECT_EQ(test::tree_digest(series / "ch"), pages);
    EXPECT_EQ(sources.at("Big.cbz"), sha256_hex(test::read_file(series / "Big.cbz")));
}

// Pages of one archive finish in any order (a large one first, then small ones, over more than one
// batch): the output keeps the source order, other entries included, with each page's own bytes.
// A page whose stored bytes fail their check fails the run with the reader's text and leaves no
// archive behind.
TEST(OptimizeRun, ArchivePagesKeepTheirOrderAndAnUnreadablePageFailsTheRun) {
    TempDir dir;
    fs::path series = dir / "Series";
    std::vector<std::pair<std::string, std::string>> entries{{"000.jpg", page_jpeg(900, 1300)}};
    // Widths run from 61 to 99, so no two of these pages are alike and a swapped pair would show
    // up in the byte comparison.
    for (int i = 1; i < 40; ++i) entries.emplace_back(fmt::format("{:03}.jpg", i), page_jpeg(60 + i, 80));
    // ComicInfo.xml lands at index 20, between 019.jpg and 020.jpg. Later pages move up by one, so
    // entries[30] is 029.jpg.
    entries.insert(entries.begin() + 20, {"ComicInfo.xml", "<ComicInfo/>"});
    write_cbz(series / "Vol 01.cbz", entries);
    // The function is called directly here because the number of threads is passed in as a
    // callback. Fields not set keep their defaults, which must agree with the 0, 0, 80 and false
    // given to best_optimized_bytes below.
    optimize::OptimizeRequest request;
    request.path = series;
    request.format = "webp";
    auto result = optimize::optimize_images_impl({}, request, [] { return 5u; });  // 4 workers, batches of 16
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->images, 40u);
    auto written = cbz_entries(series / "optimized cbz (webp)" / "Vol 01.cbz");
    ASSERT_EQ(written.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, bytes] = entries[i];
        if (name == "ComicInfo.xml") {
            EXPECT_EQ(written[i], entries[i]);
            continue;
        }
        // The expected bytes come from encoding the same page on its own, so the comparison needs
        // an encoder that gives equal output for equal input, whatever the thread.
        auto want = optimize::best_optimized_bytes(test::bytes_of(bytes), "jpg", "webp", 0, 0, 80, false);
        ASSERT_TRUE(want);
        // The first three characters are the stem, as in "007" of "007.jpg". The extension is
        // taken from the result, since the encoder decides which format is kept.
        EXPECT_EQ(written[i].first, name.substr(0, 3) + "." + want->ext);
        EXPECT_TRUE(test::bytes_of(written[i].second) == want->bytes) << name;
    }

    // A byte inside a late page's data changed in place: it no longer inflates to its checksum.
    fs::remove_all(series / "optimized cbz (webp)");
    // The earlier output was just removed because a finished Vol 01.cbz would be skipped, and the
    // damaged page would not be read at all.
    std::string archive = test::read_file(series / "Vol 01.cbz");
    std::size_t at = archive.find(entries[30].first);  // its local header comes first
    ASSERT_NE(at, std::string::npos);
    // The offset counts from the name in the local header, so 300 bytes on is well past the
    // 7-character name. XOR with a nonzero value is sure to change the byte, and the file length
    // and zip offsets stay as they were.
    archive[at + 300] ^= 0x55;
    write_file(series / "Vol 01.cbz", archive);
    auto broken = optimize::optimize_images_impl({}, request, [] { return 5u; });
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().empty()) << broken.error();
    EXPECT_EQ(test::tree(series / "optimized cbz (webp)"), std::vector<std::string>{".kavrel-optimizer/"});
}

// Every page is larger than a one-byte budget, so each runs alone while the other workers wait:
// the run must finish (no page refused, no worker stuck) with the bytes of an unbounded run.
TEST(OptimizeRun, PagesLargerThanTheWholeBudgetRunOneAtATime) {
    TempDir dir;
    fs::path series = dir / "Series";
    std::vector<std::pair<std::string, std::string>> pages;
    // Loose and archived pages are both present so that both paths go through the budget. Swapping
    // width and height between them keeps the twelve pictures distinct.
    for (int i = 0; i < 6; ++i) {
        write_file(series / fmt::format("loose/{:02}.jpg", i), page_jpeg(100 + 10 * i, 150));
        pages.emplace_back(fmt::format("{:02}.jpg", i), page_jpeg(150, 100 + 10 * i));
    }
    write_cbz(series / "Vol 01.cbz", pages);
    optimize::OptimizeRequest request;
    request.path = series;
    request.format = "webp";
    const fs::path out = series / "optimized cbz (webp)";
    // Clears the output, runs with the given budget and returns the digest of what was written.
    // Without the clearing, the second call would skip the outputs and prove nothing.
    auto run_with = [&](std::uint64_t budget) {
        fs::remove_all(out);
        // Running on another thread makes it possible to give up after 60 seconds if the workers
        // wait for each other for good.
        auto done = std::async(std::launch::async, [&] {
            return optimize::optimize_images_impl({}, request, [] { return 5u; }, budget);
        });
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not finish with a budget of " << budget << " bytes";
            // The destructor of a future from std::async waits for its task, so returning or
            // throwing here would hang as well. _Exit ends the process without running
            // destructors.
            std::_Exit(1);  // a stuck worker cannot be joined
        }
        auto result = done.get();
        if (result) {
            EXPECT_EQ(result->images, 12u);
        } else {
            // ASSERT macros return without a value, which a lambda that returns a digest cannot
            // do, so the failure is recorded and the digest returned anyway.
            ADD_FAILURE() << result.error();
        }
        return test::tree_digest(out);
    };
    // 1 << 40 bytes is 1 TiB, far above what these pages need. The cast matters, as shifting a
    // plain int by 40 is undefined.
    const auto unbounded = run_with(std::uint64_t(1) << 40);
    // The digest lists files and not folders, so neither the marker folder nor loose/ adds to the
    // 7.
    EXPECT_EQ(unbounded.size(), 7u);  // six loose pages and the archive
    EXPECT_EQ(run_with(1), unbounded);
}

}  // namespace
}  // namespace kavrel
