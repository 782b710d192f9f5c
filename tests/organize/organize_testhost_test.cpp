// Packing through the test host: every volume file checked by the format's own validators.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "archive/zip_archive.h"
#include "archive/zip_fixture.h"
#include "lib/digest.h"
#include "organize/organize.h"
#include "reader/page_fixtures.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::encoded_image;
using test::write_file;

// The trailing null ends the list of options that libvips save functions take. Four bands add an
// alpha channel, which the EPUB and PDF tests use for a transparent page.
std::string png(int w, int h, int bands = 3) {
    return encoded_image(w, h, [](VipsImage* in, void** b, size_t* n) { return vips_pngsave_buffer(in, b, n, nullptr); }, bands);
}
std::string gif(int w, int h) {
    return encoded_image(w, h, [](VipsImage* in, void** b, size_t* n) { return vips_gifsave_buffer(in, b, n, nullptr); });
}
std::string webp(int w, int h) {
    return encoded_image(w, h, [](VipsImage* in, void** b, size_t* n) { return vips_webpsave_buffer(in, b, n, nullptr); });
}
// The same size gives the same bytes each time. The tests rely on this: they give pages different
// sizes and later compare an entry with a freshly made image to learn which page it is.
std::string jpeg(int w, int h) { return encoded_image(w, h); }

// Paths go into shell commands, and names such as "Blue & Harbor" would break one apart if they
// were not quoted.
std::string q(const fs::path& p) { return test::quoted(p); }

struct Run {
    int status = 0;
    std::string out;
};
// Error output is merged into the normal output, so a tool's complaints appear in the message of a
// failed check.
Run sh(const std::string& cmd) {
    Run r;
    r.status = test::run(cmd + " 2>&1", &r.out);
    return r;
}

// Only a successful answer carries JSON. The errors seen in these tests are plain text, so check
// the status before calling this.
Json body(const test::HttpAnswer& a) { return Json::parse(a.body); }

// Names come back in the order the archive lists them, which is the reading order the tests check.
// An archive that can't be opened is recorded as a failure and gives an empty list, because a
// fatal assertion can't be used in a function that returns a value.
std::vector<std::string> entry_names(const fs::path& zip) {
    auto za = archive::ZipArchive::open(zip);
    EXPECT_TRUE(za) << zip;
    std::vector<std::string> names;
    if (za)
        for (std::uint64_t i = 0; i < za->entry_count(); ++i) names.emplace_back(*za->name(i));
    return names;
}

std::size_t count_of(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// Beyond the checksums tested by unzip, each entry must be stored uncompressed and carry the same
// fixed time. With the real time in it, packing the same pages twice would give different bytes,
// and the comparison with a clean run further down would fail.
void expect_valid_cbz(const fs::path& cbz, std::size_t entries) {
    auto t = sh("unzip -t " + q(cbz));
    EXPECT_EQ(t.status, 0) << t.out;
    auto info = sh("zipinfo -v " + q(cbz));
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(count_of(info.out, "none (stored)"), entries) << info.out;
    EXPECT_EQ(count_of(info.out, "1980 Jan 1 00:00:00"), entries) << info.out;
}

TEST(OrganizeThroughTesthost, CbzVolumesFromFolderZipAndRarChapters) {
    test::TempDir dir;
    auto series = dir / "My Series!";
    // The names are compared as text, so the pages are packed as 1, 10, 2. An entry's name joins
    // the chapter's place in the volume, a page number that runs on across chapters, and the old
    // name: the first page of the second chapter is "002_0004_a.png". The text file is left out.
    write_file(series / "Chapter 1" / "10.jpg", jpeg(10, 12));
    write_file(series / "Chapter 1" / "2.jpg", jpeg(11, 12));
    write_file(series / "Chapter 1" / "1.jpg", jpeg(12, 12));
    write_file(series / "Chapter 1" / "notes.txt", "x");
    write_file(series / "Chapter 2" / "a.png", png(8, 8));
    write_file(series / "Chapter 2" / "b.png", png(9, 8));
    fs::create_directories(series / "Chapter 3" / "sub");  // holds no page: its volume fails
    write_file(series / "Chapter 3" / "read.txt", "x");
    // Archive chapters (a series of folders lists only its folders).
    auto packed = dir / "Packed";
    // In both archives folder and page names disagree, so the two ordering rules show. The ZIP
    // puts "c/a/02.jpg" before "c/b/01.jpg" by full name; the RAR puts "b/01.jpg" before
    // "a/02.jpg" by page name.
    test::write_zip(packed / "Chapter 3.cbz", {{"c/b/01.jpg", jpeg(13, 12)}, {"c/a/02.jpg", jpeg(14, 12), true}});
    test::make_rar(packed / "Chapter 4.cbr", {{"b/01.jpg", jpeg(15, 12)}, {"a/02.jpg", jpeg(16, 12)}});

    test::TesthostProcess host;
    test::EventStream events(host.port());
    // The event stream must be connected before the call, or the first progress reports checked
    // below could be missed.
    ASSERT_TRUE(events.wait_connected());
    // With two chapters a volume, chapters 1 and 2 fill the first and chapter 3 is alone in the
    // second. The format is written with a space and in capitals to go through the same trimming
    // as in the parser's own test.
    auto args = Json{{"path", series.string()}, {"perVolume", 2}, {"format", " CBZ"}, {"nameTemplate", nullptr}};
    auto a = host.call("organize_series", args.dump());
    // The second volume (chapter 3) has no page: the run fails there, keeping the first file.
    ASSERT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.body, "No readable pages found for volume 02");
    auto out = series / "volumes cbz";
    EXPECT_TRUE(fs::exists(out / "my-series_v01.cbz"));
    EXPECT_FALSE(fs::exists(out / "my-series_v02.cbz.part"));
    EXPECT_EQ(entry_names(out / "my-series_v01.cbz"),
              (std::vector<std::string>{"001_0001_1.jpg", "001_0002_10.jpg", "001_0003_2.jpg", "002_0004_a.png",
                                        "002_0005_b.png"}));
    expect_valid_cbz(out / "my-series_v01.cbz", 5);

    // A ZIP chapter orders by full entry name, a RAR chapter by the pages' own names.
    auto p = host.call("organize_series", Json{{"path", packed.string()}, {"perVolume", 10}, {"format", "cbz"}}.dump());
    ASSERT_EQ(p.status, 200) << p.body;
    auto packed_cbz = packed / "volumes cbz" / "packed_v01.cbz";
    EXPECT_EQ(entry_names(packed_cbz),
              (std::vector<std::string>{"001_0001_02.jpg", "001_0002_01.jpg", "002_0003_01.jpg", "002_0004_02.jpg"}));
    expect_valid_cbz(packed_cbz, 4);
    // After a crash, the rerun knows the volume from ZIP and RAR chapters by its entries too.
    struct stat packed_stat{};
    // The inode tells a kept file from one written again: a new volume is made as a separate
    // temporary while the old one still exists, so it could not have the same number.
    ASSERT_EQ(::stat(packed_cbz.c_str(), &packed_stat), 0);
    write_file(packed / "volumes cbz" / ".kavrel-packing", "");
    // Without the mark file written just above, this call would be refused because the volume
    // exists. With it, the run counts as the continuation of a crashed one and gives the same
    // answer as the first.
    auto kept = host.call("organize_series", Json{{"path", packed.string()}, {"perVolume", 10}, {"format", "cbz"}}.dump());
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(body(kept), body(p));
    struct stat kept_stat{};
    ASSERT_EQ(::stat(packed_cbz.c_str(), &kept_stat), 0);
    EXPECT_EQ(kept_stat.st_ino, packed_stat.st_ino);
    if (auto za = archive::ZipArchive::open(packed_cbz)) {
        // Entry 1 is the ZIP chapter's second page in packed order, "c/b/01.jpg". Its bytes must
        // be copied into the volume unchanged.
        auto page = za->read(1);
        ASSERT_TRUE(page);
        EXPECT_EQ(std::string(page->begin(), page->end()), jpeg(13, 12));
    }

    // Progress of the first volume, in order.
    std::vector<std::uint64_t> first;
    // Events can arrive after the answer, so this polls until ten are there. The list is built
    // anew on each try because the stream hands out everything received so far. The total of 200
    // picks the two-volume run; the runs over "Packed" also report "VOL.01", but out of 100.
    test::eventually([&] {
        first.clear();
        for (const auto& e : events.events())
            if (e.name == "organize:progress" && e.data["label"] == "VOL.01" && e.data["total"] == 200)
                first.push_back(e.data["done"]);
        return first.size() >= 10;
    });
    EXPECT_EQ(first, (std::vector<std::uint64_t>{2, 17, 30, 43, 56, 69, 82, 95, 99, 100}));
    for (const auto& e : events.events()) EXPECT_EQ(e.data.dump().substr(0, 8), R"({"done":)");

    fs::remove_all(series / "Chapter 3");
    // The remaining chapters fit into one volume, and its name is still taken by the file the
    // failed run left. That run ended by itself, so nothing marks it as crashed and the file is
    // not taken over.
    auto again = host.call("organize_series", args.dump());
    ASSERT_EQ(again.status, 400);
    EXPECT_EQ(again.body, "Output already exists: " + (out / "my-series_v01.cbz").string() +
                              ". Undo the previous Kavrel operation or choose another format before organizing again.");

    // Undo clears the way for the next run. The path that does not exist is skipped, so the count
    // is 1.
    auto undo = host.call("undo_organize", Json{{"path", series.string()},
                                                {"files", {(out / "my-series_v01.cbz").string(), (out / "gone.cbz").string()}}}
                                               .dump());
    ASSERT_EQ(undo.status, 200) << undo.body;
    EXPECT_EQ(body(undo), 1);

    args["nameTemplate"] = "{series} - Vol. {volume}";
    // The arguments are turned into text again for each call, which is how the template set just
    // above takes effect.
    auto ok = host.call("organize_series", args.dump());
    ASSERT_EQ(ok.status, 200) << ok.body;
    auto results = body(ok);
    ASSERT_EQ(results.size(), 1u);
    // Comparing the text instead of the values also fixes the order of the fields.
    EXPECT_EQ(results[0].dump(), Json({{"n", "01"}, {"range", "Ch. 1\u20132"}, {"chapters", 2},
                                       {"file", (out / "My Series! - Vol. 1.cbz").string()}})
                                     .dump());

    // The output folder is made before the format is refused, so an empty "volumes cbr" stays
    // behind.
    auto cbr = host.call("organize_series", Json{{"path", series.string()}, {"perVolume", 0}, {"format", "cbr"}}.dump());
    EXPECT_EQ(cbr.body, "CBR output requires a RAR writer such as WinRAR/rar.exe; Kavrel will not create a fake .cbr file.");
    EXPECT_TRUE(fs::is_directory(series / "volumes cbr"));
    auto zip = host.call("organize_series", Json{{"path", series.string()}, {"perVolume", 1}, {"format", "zip"}}.dump());
    EXPECT_EQ(zip.body, "Unsupported output format: zip");
    auto none = host.call("organize_series", Json{{"path", (dir / "nope").string()}, {"perVolume", 1}, {"format", "cbz"}}.dump());
    EXPECT_EQ(none.body, "Not a folder: " + (dir / "nope").string());
    fs::create_directories(dir / "Empty");
    // A folder without chapters is an error before the plan is looked at. An empty plan over a
    // folder that has chapters gives an empty list instead.
    auto empty = host.call("organize_by_plan", Json{{"path", (dir / "Empty").string()}, {"plan", Json::array()}, {"format", "pdf"}}.dump());
    EXPECT_EQ(empty.body, "No chapters found in this folder");
}

TEST(OrganizeThroughTesthost, PlanVolumesSkipAndUniqueNamesStayOut) {
    test::TempDir dir;
    auto series = dir / "S";
    // Each page has another width, so the bytes of a packed page show which chapter it came from.
    for (int c : {1, 2, 3}) write_file(series / fmt::format("Chapter {}", c) / "01.jpg", jpeg(10 + c, 12));
    write_file(series / "Chapter 5" / "01.jpg", jpeg(19, 12));
    write_file(series / "Chapter 5.0000005" / "01.jpg", jpeg(20, 12));
    test::TesthostProcess host;
    test::EventStream events(host.port());
    ASSERT_TRUE(events.wait_connected());
    // Numbers and strings are mixed on purpose. Volume 2 asks only for a chapter that does not
    // exist and is skipped without an error, so the answer holds volumes 1 and 3.
    auto plan = Json::array({Json{{"n", 1}, {"chapters", {1, "2"}}}, Json{{"n", "2"}, {"chapters", {99}}},
                             Json{{"n", 3}, {"chapters", {3, 3, 5}}}});
    auto a = host.call("organize_by_plan", Json{{"path", series.string()}, {"plan", plan}, {"format", "cbz"}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    auto r = body(a);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["n"], "01");
    EXPECT_EQ(r[1]["n"], "03");
    EXPECT_EQ(r[1]["range"], "Ch. 3\u20135");
    EXPECT_EQ(r[1]["chapters"], 3);  // 3 twice, and for 5 the first of 5 and 5.0000005
    auto v3 = series / "volumes cbz" / "s_v03.cbz";
    // The leading number is the chapter's place within the volume and not its own number. Chapter
    // 3 is asked for twice and is packed twice, as 001 and 002, which leaves 003 for chapter 5.
    EXPECT_EQ(entry_names(v3), (std::vector<std::string>{"001_0001_01.jpg", "002_0002_01.jpg", "003_0003_01.jpg"}));
    if (auto za = archive::ZipArchive::open(v3)) {
        // The two folders near 5 hold pages of width 19 and 20. Finding width 19 in the third
        // entry shows that the exact chapter 5 was taken.
        auto page = za->read(2);
        ASSERT_TRUE(page);
        EXPECT_EQ(std::string(page->begin(), page->end()), jpeg(19, 12));
    }
    // The skipped volume still moves progress on to the end of its share, 200 of 300, so a display
    // does not stall on it.
    EXPECT_TRUE(test::eventually([&] {
        for (const auto& e : events.events())
            if (e.data == Json{{"done", 200}, {"total", 300}, {"label", "VOL.02"}}) return true;
        return false;
    }));

    // The body is written by hand because a JSON object built in code can't hold the same key
    // twice. The path is pasted in as it is, so it must contain nothing that JSON would need to
    // escape.
    auto dup = host.call("plan_completeness", R"({"path":")" + series.string() + R"(","plan":[{"n":1,"chapters":[1],"n":2}]})");
    EXPECT_EQ(dup.status, 400);
    EXPECT_EQ(dup.body, "invalid args `plan` for command `plan_completeness`: duplicate field `n`");
    auto done = host.call("plan_completeness", Json{{"path", series.string()}, {"plan", plan}}.dump());
    ASSERT_EQ(done.status, 200) << done.body;
    // A volume the packer skipped is still reported here, with its chapter as missing. In volume 3
    // the repeated chapter 3 counts twice, so 3 of 3 are present.
    EXPECT_EQ(body(done)[1], (Json{{"n", 2}, {"expected", 1}, {"present", 0}, {"missing", {99.0}}}));
    EXPECT_EQ(body(done)[2], (Json{{"n", 3}, {"expected", 3}, {"present", 3}, {"missing", Json::array()}}));

    auto cand = host.call("organize_candidates", Json{{"root", dir.path().string()}}.dump());
    ASSERT_EQ(cand.status, 200) << cand.body;
    auto c = body(cand);
    // The root holds nothing but the series, which now counts as organized because the call above
    // put volumes into its output folder.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]["title"], "S");
    EXPECT_EQ(c[0]["path"], series.string());
    EXPECT_EQ(c[0]["organized"], true);
}

// epubcheck's errors (its warnings left out: the identifier is a slug, not a UUID, by design).
std::vector<std::string> epubcheck_errors(const fs::path& epub) {
    // A short run: the quick compiler alone and one collector thread cost a busy machine a third
    // of the processor time the defaults take, and check the same.
    auto r = sh("java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar /usr/share/java/epubcheck.jar -q " + q(epub));
    std::istringstream lines(r.out);
    std::vector<std::string> errors;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("ERROR") || line.starts_with("FATAL")) errors.push_back(line);
    // If the tool itself could not run, for example without Java, there would be no error lines to
    // find. Its whole output then stands as the error, so a check that never ran can't pass as a
    // clean one.
    if (r.status != 0 && errors.empty()) errors.push_back(r.out);
    return errors;
}

TEST(OrganizeThroughTesthost, EpubVolumesPassEpubcheck) {
    test::TempDir dir;
    // The ampersand shows up in three ways below: dropped from the slug in the file names, written
    // as an entity in the package's title, and left as it is in the folder's path.
    auto series = dir / "Blue & Harbor";
    write_file(series / "Chapter 1" / "a.JPG", jpeg(30, 40));
    write_file(series / "Chapter 1" / "b.png", png(30, 40, 4));
    write_file(series / "Chapter 2" / "c.gif", gif(20, 20));
    write_file(series / "Chapter 3" / "d.webp", webp(20, 20));
    test::TesthostProcess host;
    // Two chapters a volume put JPEG, PNG and GIF into the first and WebP alone into the second.
    // The first can then be held to no errors at all.
    auto a = host.call("organize_series", Json{{"path", series.string()}, {"perVolume", 2}, {"format", "epub"}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    auto out = series / "volumes epub";
    auto v1 = out / "blue-harbor_v01.epub", v2 = out / "blue-harbor_v02.epub";
    // The EPUB container format wants "mimetype" as the first entry. Each image is followed by its
    // page, numbered on across chapters, and the navigation and package files come last, when all
    // pages are known. The extension ".JPG" is lower-cased on the way.
    EXPECT_EQ(entry_names(v1),
              (std::vector<std::string>{"mimetype", "META-INF/", "META-INF/container.xml", "OEBPS/images/", "OEBPS/pages/",
                                        "OEBPS/images/page_0001.jpg", "OEBPS/pages/page_0001.xhtml",
                                        "OEBPS/images/page_0002.png", "OEBPS/pages/page_0002.xhtml",
                                        "OEBPS/images/page_0003.gif", "OEBPS/pages/page_0003.xhtml", "OEBPS/nav.xhtml",
                                        "OEBPS/content.opf"}));
    EXPECT_EQ(epubcheck_errors(v1), std::vector<std::string>{}) << "JPEG, PNG and GIF pages";
    // WebP may be a foreign resource type to epubcheck: that is the only complaint allowed.
    for (const auto& line : epubcheck_errors(v2)) EXPECT_NE(line.find("image/webp"), std::string::npos) << line;
    auto t = sh("unzip -t " + q(v1));
    EXPECT_EQ(t.status, 0) << t.out;

    auto x = dir / "x";
    // The files are unpacked so that xmllint can read each XML document by itself.
    ASSERT_EQ(sh("unzip -q -d " + q(x) + " " + q(v1)).status, 0);
    for (auto rel : {"OEBPS/nav.xhtml", "OEBPS/pages/page_0001.xhtml", "OEBPS/pages/page_0003.xhtml", "OEBPS/content.opf",
                     "META-INF/container.xml"}) {
        auto r = sh("xmllint --noout " + q(x / rel));
        EXPECT_EQ(r.status, 0) << rel << r.out;
    }
    std::string opf = test::read_file(x / "OEBPS/content.opf");
    EXPECT_NE(opf.find("<dc:title>Blue &amp; Harbor VOL.01</dc:title>"), std::string::npos) << opf;
    EXPECT_NE(opf.find("urn:uuid:blue-harbor-vol-01<"), std::string::npos) << opf;
    // The item's id and the file name share the page number: the second page is "img2" and
    // "page_0002.png".
    EXPECT_NE(opf.find(R"(<item id="img2" href="images/page_0002.png" media-type="image/png"/>)"), std::string::npos);
    // The content must be exactly this text, without a line end after it.
    EXPECT_EQ(test::read_file(x / "mimetype"), "application/epub+zip");
    // What EPUB 3 needs beyond the documented texts: the epub prefix and the modification time.
    EXPECT_TRUE(std::regex_search(opf, std::regex(R"(<dc:language>en</dc:language><meta property="dcterms:modified">)"
                                                  R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ</meta></metadata>)")))
        << opf;
    EXPECT_NE(test::read_file(x / "OEBPS/nav.xhtml").find(R"( xmlns:epub="http://www.idpf.org/2007/ops">)"),
              std::string::npos);
}

TEST(OrganizeThroughTesthost, PdfVolumesPassQpdfAndPoppler) {
    test::TempDir dir;
    auto series = dir / "S";
    // One pixel becomes one point, so this page measures 800 by 1200 points. The sizes are all
    // different, which lets the page list and the image list below be matched by size alone.
    write_file(series / "Chapter 1" / "1.jpg", jpeg(800, 1200));
    write_file(series / "Chapter 1" / "2.png", png(300, 200, 4));
    write_file(series / "Chapter 1" / "3.png", png(1, 1));
    write_file(series / "Chapter 1" / "4.gif", gif(50, 60));
    write_file(series / "Chapter 2" / "1.avif", "....ftypavif not decodable");
    test::TesthostProcess host;
    // With one chapter a volume, the failing AVIF page belongs to the second volume only. The
    // first is finished by then and stays, to be examined below.
    auto a = host.call("organize_series", Json{{"path", series.string()}, {"perVolume", 1}, {"format", "pdf"}}.dump());
    // AVIF is never decoded: the second volume fails at that page and leaves no file.
    ASSERT_EQ(a.status, 400);
    EXPECT_TRUE(a.body.starts_with("Could not decode image for PDF: ")) << a.body;
    auto out = series / "volumes pdf";
    EXPECT_FALSE(fs::exists(out / "s_v02.pdf"));
    EXPECT_FALSE(fs::exists(out / "s_v02.pdf.part"));
    auto pdf = out / "s_v01.pdf";
    auto check = sh("qpdf --check " + q(pdf));
    EXPECT_EQ(check.status, 0) << check.out;
    // The page range is given because pdfinfo otherwise prints the size of the first page only.
    auto info = sh("pdfinfo -f 1 -l 4 " + q(pdf));
    EXPECT_NE(info.out.find("Title:           S VOL.01"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Pages:           4"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Page    1 size:  800 x 1200 pts"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Page    2 size:  300 x 200 pts"), std::string::npos) << info.out;
    // A page side has a lower limit of one millimetre, which is 72 / 25.4 = 2.8346 points; at one
    // point a pixel this page would be smaller. The image itself stays 1 by 1 pixel, as the list
    // of images shows.
    EXPECT_NE(info.out.find("Page    3 size:  2.8346 x 2.8346 pts"), std::string::npos) << info.out;  // 1 mm
    auto images = sh("pdfimages -list " + q(pdf));
    std::istringstream lines(images.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // The list has two heading lines and one row for each image. A transparency mask would appear
    // as another row, so six rows for four pages also show that the PNG was flattened.
    ASSERT_EQ(rows.size(), 6u) << images.out;
    // Splits a row at its white space. Columns 3 and 4 are width and height, and column 8 is the
    // encoding.
    auto cols = [](const std::string& row) {
        std::istringstream s(row);
        std::vector<std::string> c;
        for (std::string w; s >> w;) c.push_back(w);
        return c;
    };
    // page num type width height color comp bpc enc
    EXPECT_EQ(cols(rows[2])[3] + "x" + cols(rows[2])[4] + " " + cols(rows[2])[8], "800x1200 jpeg");
    EXPECT_EQ(cols(rows[3])[3] + "x" + cols(rows[3])[4] + " " + cols(rows[3])[8], "300x200 image");
    EXPECT_EQ(cols(rows[4])[3] + "x" + cols(rows[4])[4], "1x1");
    EXPECT_EQ(cols(rows[5])[3] + "x" + cols(rows[5])[4], "50x60");
    // The transparent PNG lies on white: its grey pixels stay, its alpha is gone.
    auto png_out = dir / "img";
    // Only page 2 is taken out, so its image gets number 000 in the output name.
    ASSERT_EQ(sh("pdfimages -f 2 -l 2 -png " + q(pdf) + " " + q(png_out)).status, 0);
    auto pixel = sh("vips getpoint " + q(dir / "img-000.png") + " 0 0");
    // Adding 127, half of the divisor, rounds to the nearest value: (10000 + 39525 + 127) / 255 is
    // 194. The checks allow a difference of 2 for rounding elsewhere.
    const int flat = (100 * 100 + 255 * 155 + 127) / 255;  // grey 100 at alpha 100 over white
    int r = 0, g = 0, b = 0;
    ASSERT_EQ(std::sscanf(pixel.out.c_str(), "%d %d %d", &r, &g, &b), 3) << pixel.out;
    EXPECT_NEAR(r, flat, 2);
    EXPECT_NEAR(g, flat, 2);
    EXPECT_NEAR(b, flat, 2);
}

TEST(OrganizeThroughTesthost, KilledMidWriteLeavesNoVolumeAndTheNextRunCompletes) {
    test::TempDir dir;
    auto series = dir / "S";
    // Pages of noise, so the packed volume grows as large as its pages; one block of noise made
    // once, each page marked at its start.
    std::mt19937 rng(7);
    // One block is 4 MiB, so the 50 pages make a volume of about 200 MiB, large enough to be
    // caught while it is being written.
    std::string noise(4 << 20, '\0');
    for (auto& ch : noise) ch = char(rng());
    for (int c = 1; c <= 2; ++c)
        for (int p = 0; p < 25; ++p) {
            // Chapter and page go over the first four bytes, so page 7 of chapter 1 starts with
            // "0107" and no two pages are the same.
            const auto mark = fmt::format("{:02}{:02}", c, p);
            std::copy(mark.begin(), mark.end(), noise.begin());
            write_file(series / fmt::format("Chapter {}", c) / fmt::format("{:02}.jpg", p), noise);
        }
    // Lists the name and digest of every chapter file, sorted so that two listings can be compared
    // as text. The output folder does not match the pattern and stays out of it.
    auto fingerprint = [&] {
        auto r = sh("cd " + q(series) + " && find Chapter* -type f | sort | xargs sha256sum");
        return r.out;
    };
    const std::string before = fingerprint();
    auto part = series / "volumes cbz" / "s_v01.cbz.part";
    auto dest = series / "volumes cbz" / "s_v01.cbz";
    const std::string args = Json{{"path", series.string()}, {"perVolume", 2}, {"format", "cbz"}}.dump();
    {
        test::TesthostProcess host;
        // The call blocks until the host answers, so it runs in a thread of its own and leaves
        // this one free to watch the file and kill the host.
        std::thread caller([&] { host.call("organize_series", args); });
        const bool grown = test::eventually(
            [&] {
                // Until the file exists, asking for its size fails and returns the largest
                // possible number, which would pass the comparison; the error code rules that out.
                // The limit of 8 MiB is about two pages of fifty, so the kill comes early in the
                // writing.
                std::error_code ec;
                return fs::file_size(part, ec) > (8u << 20) && !ec;
            },
            test::HANG_GUARD, std::chrono::microseconds(500));
        ASSERT_TRUE(grown) << "the temporary file never grew";
        // SIGKILL can't be caught, so the host gets no chance to tidy up, just as in a real crash.
        ASSERT_EQ(kill(host.pid(), SIGKILL), 0);
        caller.join();
    }
    // A volume gets its final name only when it is complete, so nothing may exist under that name
    // yet.
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(fingerprint(), before);
    test::TesthostProcess host;
    auto a = host.call("organize_series", args);
    ASSERT_EQ(a.status, 200) << a.body;
    // The next run replaces or removes the torn temporary, and the volume then holds all 50 pages.
    EXPECT_FALSE(fs::exists(part));
    expect_valid_cbz(dest, 50);
}

// Every file in the folder, name to the SHA-256 of its bytes.
std::map<std::string, std::string> files_in(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out[e.path().filename().string()] = sha256_hex(test::read_file(e.path()));
    return out;
}

TEST(OrganizeThroughTesthost, KilledAgainAndAgainTheRerunEndsAsACleanRunWould) {
    // The same series twice: one packed without interruption, one killed at random moments.
    test::TempDir dir;
    for (const char* copy : {"clean", "killed"}) {
        // The generator starts from the same seed for each copy, so both series get identical
        // pages and their volumes can be compared byte by byte.
        std::mt19937 noise_rng(11);
        for (int c = 1; c <= 6; ++c)
            for (int p = 0; p < 6; ++p) {
                std::string noise(300 << 10, '\0');
                for (auto& ch : noise) ch = char(noise_rng());
                write_file(dir / copy / "S" / fmt::format("Chapter {}", c) / fmt::format("{:02}.jpg", p), noise);
            }
    }
    const auto series = dir / "killed" / "S", out = series / "volumes cbz";
    // Six chapters at two a volume make three volumes, and so a progress total of 300.
    auto args = [](const fs::path& s) { return Json{{"path", s.string()}, {"perVolume", 2}, {"format", "cbz"}}.dump(); };
    auto fingerprint = [&] { return sh("cd " + q(series) + " && find Chapter* -type f | sort | xargs sha256sum").out; };
    const std::string before = fingerprint();
    Json clean;
    {
        test::TesthostProcess host;
        auto a = host.call("organize_series", args(dir / "clean" / "S"));
        ASSERT_EQ(a.status, 200) << a.body;
        clean = body(a);
    }

    // The seed changes from run to run and is printed with any failure, so the same kill points
    // can be set again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("kill moments seeded with {}", seed));
    std::mt19937 rng(seed);
    std::optional<test::HttpAnswer> finished;  // a run that answered before its kill
    bool complete = false;  // a run that finished its job just before its kill took it
    // Stops early once the job is done. A further run would find finished volumes without a mark
    // and be refused, which says nothing about crashes.
    for (int kill_no = 0; kill_no < 5 && !finished && !complete; ++kill_no) {
        // Once the job's progress (of 300) reaches a random point short of its end.
        const std::uint64_t at = std::uniform_int_distribution<std::uint64_t>(1, 250)(rng);
        SCOPED_TRACE(fmt::format("kill {} at progress {}", kill_no, at));
        test::TesthostProcess host;
        test::EventStream events(host.port());
        ASSERT_TRUE(events.wait_connected());
        test::HttpAnswer answer;
        // The thread writes the answer, and it is read only after the join, so the two never touch
        // it at the same time.
        std::thread caller([&] { answer = host.call("organize_series", args(series)); });
        // Events without a "done" field count as 0 and so never trigger the kill, since the chosen
        // point is at least 1.
        auto reached = [&] {
            for (const auto& e : events.events())
                if (e.data.value("done", std::uint64_t(0)) >= at) return true;
            return false;
        };
        (void)test::eventually(reached, test::HANG_GUARD, std::chrono::microseconds(500));
        ASSERT_EQ(kill(host.pid(), SIGKILL), 0);
        caller.join();
        // The status stays 0 when the kill cut the call off. Any other value means the host
        // answered first.
        if (answer.status != 0) finished = answer;
        auto left = files_in(out);
        // The job can finish while its answer is lost with the host. Three files and no mark show
        // exactly that.
        complete = !left.contains(".kavrel-packing") && left.size() == 3;
        // Whatever lies under a volume name is a whole volume; the chapters are untouched.
        for (const auto& [name, digest] : left)
            if (name.ends_with(".cbz")) {
                EXPECT_EQ(sh("unzip -tq " + q(out / name)).status, 0) << name;
            }
        EXPECT_EQ(fingerprint(), before);
    }

    test::TesthostProcess host;
    if (!complete) {
        // If a run answered before its kill, its answer is the one to check, since asking again
        // would be refused.
        test::HttpAnswer last = finished ? *finished : host.call("organize_series", args(series));
        ASSERT_EQ(last.status, 200) << last.body;
        Json expected = clean;
        // The two series differ only in their folder, so the clean run's file names are moved over
        // to this one before comparing.
        for (auto& v : expected) v["file"] = (out / fs::path(v["file"].get<std::string>()).filename()).string();
        EXPECT_EQ(body(last), expected);
    }
    // Equal digests need more than the same pages: volumes kept from killed runs and volumes
    // written later must both match the clean ones in entry order, names and times.
    EXPECT_EQ(files_in(out), files_in(dir / "clean" / "S" / "volumes cbz"));  // no .part, no mark, same bytes
    EXPECT_EQ(fingerprint(), before);

    // Done means done: the next run finds the volumes and refuses, as after any finished run.
    auto again = host.call("organize_series", args(series));
    EXPECT_EQ(again.status, 400);
    EXPECT_TRUE(again.body.starts_with("Output already exists: ")) << again.body;
}

TEST(OrganizeThroughTesthost, OnlyTheCrashedRunsOwnVolumesAreKept) {
    // What a crashed run leaves, made by hand: its mark, one finished volume, one that the plan
    // would fill differently, and a torn temporary.
    test::TempDir dir;
    auto series = dir / "S";
    for (int c = 1; c <= 3; ++c) write_file(series / fmt::format("Chapter {}", c) / "01.jpg", jpeg(10 + c, 12));
    test::TesthostProcess host;
    auto args = Json{{"path", series.string()}, {"perVolume", 1}, {"format", "cbz"}}.dump();
    // A normal run makes all three volumes first; the lines below then turn its result into what a
    // crash would leave.
    auto first = host.call("organize_series", args);
    ASSERT_EQ(first.status, 200) << first.body;
    const auto out = series / "volumes cbz";
    const std::string v1 = test::read_file(out / "s_v01.cbz");
    // This replaces volume 2 by one with as many pages but another entry name, where the plan
    // would write "001_0001_01.jpg". The number of pages alone does not make it the run's own.
    test::write_zip(out / "s_v02.cbz", {{"001_0001_other.jpg", jpeg(20, 12)}});
    fs::remove(out / "s_v03.cbz");
    write_file(out / "s_v03.cbz.part", "torn");
    write_file(out / ".kavrel-packing", "");

    // Volume 1 matches the plan and is passed over, so the refusal names volume 2 even though the
    // mark is there.
    auto refused = host.call("organize_series", args);
    ASSERT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "Output already exists: " + (out / "s_v02.cbz").string() +
                                ". Undo the previous Kavrel operation or choose another format before organizing again.");
    EXPECT_FALSE(fs::exists(out / ".kavrel-packing"));  // a run that ends clears the mark, even with an error

    // With the foreign volume gone, the rerun of a crashed run keeps volume 1 and writes the rest.
    fs::remove(out / "s_v02.cbz");
    // The refused run has cleared the mark, so it must be put back for the next call to count as
    // the rerun of a crashed one.
    write_file(out / ".kavrel-packing", "");
    auto rerun = host.call("organize_series", args);
    ASSERT_EQ(rerun.status, 200) << rerun.body;
    EXPECT_EQ(body(rerun).size(), 3u);
    // Volume 1 was kept as it is. Volume 3 is written in full, and its torn temporary is gone,
    // since just three files are left.
    EXPECT_EQ(test::read_file(out / "s_v01.cbz"), v1);
    EXPECT_EQ(files_in(out).size(), 3u);  // the three volumes, nothing else
    expect_valid_cbz(out / "s_v03.cbz", 1);
}

TEST(OrganizeThroughTesthost, EpubAndPdfVolumesOfACrashedRunAreKeptToo) {
    for (const char* format : {"epub", "pdf"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        auto series = dir / "S";
        // The page sizes differ by chapter and page, so no two of the four images are alike.
        for (int c = 1; c <= 2; ++c)
            for (int p = 1; p <= 2; ++p) write_file(series / fmt::format("Chapter {}", c) / fmt::format("{}.jpg", p), jpeg(10 + c, 8 + p));
        auto parsed = organize::OutputFormat::parse(format);
        ASSERT_TRUE(parsed);
        // This calls the packer directly, without the host, and can be repeated with the same
        // arguments. It looks at the folder anew each time, so the page removed below changes what
        // it plans.
        auto pack = [&] { return organize::pack_volumes(series, 1, *parsed, std::nullopt, {}); };
        ASSERT_TRUE(pack());
        const auto out = series / fmt::format("volumes {}", format);
        const auto v1 = out / fmt::format("s_v01.{}", format), v2 = out / fmt::format("s_v02.{}", format);
        struct stat first{};
        // Keeps the inode of the first volume, to tell below whether the file was kept or written
        // again.
        ASSERT_EQ(::stat(v1.c_str(), &first), 0);
        // Removing the second volume and adding the mark makes the folder look as if a run had
        // crashed between the two volumes.
        fs::remove(v2);
        write_file(out / ".kavrel-packing", "");
        auto rerun = pack();
        ASSERT_TRUE(rerun) << rerun.error();
        EXPECT_EQ(rerun->size(), 2u);
        struct stat kept{};
        ASSERT_EQ(::stat(v1.c_str(), &kept), 0);
        EXPECT_EQ(kept.st_ino, first.st_ino);  // the same file, not written again
        EXPECT_TRUE(fs::exists(v2));
        EXPECT_FALSE(fs::exists(out / ".kavrel-packing"));

        // A volume of one page fewer is not the one the plan makes.
        fs::remove(series / "Chapter 1" / "2.jpg");
        write_file(out / ".kavrel-packing", "");
        // Volume 1 still has two pages while its chapter now has one. Even with the mark it is
        // taken for a foreign file, and it is refused instead of being overwritten.
        auto refused = pack();
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("Output already exists: " + v1.string())) << refused.error();
    }
}

}  // namespace
}  // namespace kavrel
