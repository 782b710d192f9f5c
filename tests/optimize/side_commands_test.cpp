// optimize_units, optimize_target, analyze_images, preview_optimization and undo_optimize
// through the test host.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "optimize/optimize.h"
#include "optimize/optimize_fixtures.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::ok_json;
using test::page_jpeg;
using test::TempDir;
using test::TesthostProcess;
using test::write_cbz;
using test::write_file;

Json path_arg(const fs::path& p) { return {{"path", p.string()}}; }

// Label and kind are joined because the label alone is not unique: the test series has a "Vol 2"
// archive and a "Vol 2" folder.
std::vector<std::string> labels(const Json& units) {
    std::vector<std::string> out;
    for (const auto& u : units) out.push_back(u["label"].get<std::string>() + "|" + u["kind"].get<std::string>());
    return out;
}

// Builds a series with archives, chapter folders and root pages, then puts output files by hand
// where earlier runs would have left them. No real images are needed, because units are listed
// from names, sizes and file counts.
TEST(OptimizeUnits, SortedUnitsAndWhereOutputCounts) {
    TempDir dir;
    fs::path s = dir / "S";
    write_cbz(s / "Vol 2.cbz", {{"01.jpg", "x"}});
    write_cbz(s / "Extra" / "Vol 10.zip", {{"01.jpg", "x"}});
    write_file(s / "Vol 2" / "01.jpg", "12345");
    write_file(s / "Extras" / "01.jpg", "1");
    write_file(s / "Vol 1.5" / "a.png", "1");
    // Vol 1 has a page of its own and one in a subfolder. The two are counted as one unit with 2
    // files and 1 + 2 = 3 bytes, and the subfolder gets no unit.
    write_file(s / "Vol 1" / "a" / "01.jpg", "1");
    write_file(s / "Vol 1" / "02.jpg", "22");
    write_file(s / "root.jpg", "1");
    for (int i = 0; i < 10; ++i) write_file(s / "Ch 9" / fmt::format("{}.jpg", i), "1");
    // Earlier output: Vol 10 only in the grey AVIF candidate; "Vol 1" with two files; "Ch 9" with 9.
    fs::path grey_avif = s / "optimized cbz (avif, grayscale)";
    // The output mirrors the source's place in the tree, with .zip turned into .cbz. It exists
    // only in the grey AVIF folder, so finding it means that more than the WebP folder was
    // searched.
    write_file(grey_avif / "Extra" / "Vol 10.cbz", "z");
    write_file(s / "optimized cbz (webp)" / "Vol 1" / "x.webp", "1");
    write_file(s / "optimized cbz (webp)" / "Vol 1" / "y.webp", "1");
    for (int i = 0; i < 9; ++i) write_file(s / "optimized cbz (webp)" / "Ch 9" / fmt::format("{}.webp", i), "1");
    // Output of the other kind does not count.
    write_file(s / "optimized images (webp)" / "root.webp", "1");
    TesthostProcess host;
    Json units = ok_json(host.call("optimize_units", path_arg(s).dump()));
    // Units sort by the number in the name and not by its text: 1, 1.5, 2, 9, 10, so "Ch 9" stands
    // before "Vol 10". On a tie the archive precedes the folder. Names without a number follow,
    // and the loose root pages come last.
    EXPECT_EQ(labels(units), (std::vector<std::string>{"Vol 1|folder", "Vol 1.5|folder", "Vol 2|archive",
                                                       "Vol 2|folder", "Ch 9|folder", "Vol 10|archive",
                                                       "Extras|folder", "Loose pages|folder"}));
    std::map<std::string, Json> by_key;
    // The kind is appended to the key for the lookups below. Adjacent string literals are joined
    // by the compiler, so "Vol 1" "folder" is the single key "Vol 1folder".
    for (const auto& u : units) by_key[u["key"].get<std::string>() + u["kind"].get<std::string>()] = u;
    EXPECT_EQ(by_key["Extra/Vol 10.zip" "archive"]["optimized"], true);
    EXPECT_EQ(by_key["Vol 2.cbz" "archive"]["optimized"], false);
    EXPECT_EQ(by_key["Vol 1" "folder"]["files"], 2);
    EXPECT_EQ(by_key["Vol 1" "folder"]["bytes"], 3);
    // Two images and two output files: a folder unit counts as optimized once its output holds at
    // least as many files as it has images.
    EXPECT_EQ(by_key["Vol 1" "folder"]["optimized"], true);
    EXPECT_EQ(by_key["Ch 9" "folder"]["optimized"], false);  // 9 files for 10 images
    // The loose pages have the key ".", the same one that the only list of optimize_images
    // accepts. Their sole output lies in "optimized images (webp)", which is not searched for
    // this.
    EXPECT_EQ(by_key["." "folder"]["optimized"], false);
    EXPECT_EQ(by_key["Vol 2" "folder"]["bytes"], 5);
    std::vector<std::string> keys;
    for (auto& [k, v] : units[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "label", "kind", "files", "bytes", "optimized"}));

    // A tenth file of any kind makes it optimized.
    write_file(s / "optimized cbz (webp)" / "Ch 9" / "extra.txt", "1");
    units = ok_json(host.call("optimize_units", path_arg(s).dump()));
    for (const auto& u : units) {
        if (u["key"] == "Ch 9") {
            EXPECT_EQ(u["optimized"], true);
        }
    }

    // A volumes folder looks for output beside it; an empty folder has no units.
    write_cbz(s / "volumes cbz" / "Vol 01.cbz", {{"01.jpg", "x"}});
    // This file is put in the series folder, beside "volumes cbz" and not in it, which is where
    // optimize_images writes when given the volumes folder.
    write_file(s / "optimized cbz (webp)" / "Vol 01.cbz", "z");
    Json vols = ok_json(host.call("optimize_units", path_arg(s / "volumes cbz").dump()));
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0]["optimized"], true);
    fs::create_directories(dir / "empty");
    EXPECT_EQ(ok_json(host.call("optimize_units", path_arg(dir / "empty").dump())), Json::array());
    auto not_folder = host.call("optimize_units", path_arg(dir / "nope").dump());
    EXPECT_EQ(not_folder.body, "Not a folder: " + (dir / "nope").string());
}

// Three layouts: a series with a "volumes cbz" folder, one with only a chapter folder, and one
// with its volumes directly inside. Only the first leads to a folder other than the one asked
// about.
TEST(OptimizeTarget, OrganizedVolumesFolderOrTheSeries) {
    TempDir dir;
    fs::path a = dir / "A", b = dir / "B", c = dir / "C";
    // The upper-case extension still counts as a volume, while cover.jpg beside it does not, so
    // the answer for this folder is 2.
    write_file(a / "volumes cbz" / "Vol 01.CBZ", "x");
    write_file(a / "volumes cbz" / "Vol 02.cbz", "x");
    write_file(a / "volumes cbz" / "cover.jpg", "x");
    write_file(b / "Ch 1" / "01.jpg", "x");
    write_file(c / "Series v01.cbz", "x");
    write_file(c / "other.pdf", "x");
    TesthostProcess host;
    EXPECT_EQ(ok_json(host.call("optimize_target", path_arg(a).dump())),
              (Json{{"dir", (a / "volumes cbz").string()}, {"volumes", 2}}));
    EXPECT_EQ(ok_json(host.call("optimize_target", path_arg(b).dump())), (Json{{"dir", b.string()}, {"volumes", 0}}));
    // The PDF is counted with the CBZ, so volumes can include files that the optimizer is unable
    // to re-encode.
    EXPECT_EQ(ok_json(host.call("optimize_target", path_arg(c).dump())), (Json{{"dir", c.string()}, {"volumes", 2}}));
}

// Checks the file count, byte totals and page sizes, first for loose images, then for files with
// no readable header, and last for a series made of archives.
TEST(AnalyzeImages, CountsBytesAndTheCommonestSizes) {
    TempDir dir;
    fs::path s = dir / "S";
    write_file(s / "a.png", test::encoded_picture(10, 10, ".png"));
    std::string big = test::encoded_picture(30, 20, ".png");
    for (int i = 0; i < 3; ++i) write_file(s / fmt::format("w{}.png", i), big);
    for (int i = 0; i < 3; ++i) write_file(s / fmt::format("n{}.png", i), test::encoded_picture(20, 40, ".png"));
    // These five widths occur once each. They give the list more distinct sizes than it returns,
    // so the limit of six takes effect.
    for (int w = 11; w < 16; ++w) write_file(s / fmt::format("s{}.jpg", w), test::encoded_picture(w, 5, ".jpg"));
    // Only the opening bytes of an AVIF file, so no size can be read from it. It still counts
    // among the 14 files and in the byte total.
    write_file(s / "x.avif", "....ftypavif");
    // PNG data under a .jpg name is counted but gets no size. If it were measured, its width of 50
    // would put it ahead of the other sizes that occur once, so the limit of six could not hide it
    // from the check below.
    write_file(s / "png-named.jpg", test::encoded_picture(50, 50, ".png"));
    TesthostProcess host;
    Json a = ok_json(host.call("analyze_images", path_arg(s).dump()));
    EXPECT_EQ(a["files"], 14);
    ASSERT_EQ(a["dimensions"].size(), 6u);  // 7 sizes
    EXPECT_EQ(a["dimensions"][0], (Json{{"width", 30}, {"height", 20}, {"files", 3}}));  // the wider of two threes
    EXPECT_EQ(a["dimensions"][1], (Json{{"width", 20}, {"height", 40}, {"files", 3}}));
    for (const auto& d : a["dimensions"]) EXPECT_NE(d["width"], 50);
    EXPECT_EQ(a["average_bytes"], a["total_bytes"].get<std::uint64_t>() / 14);

    fs::path t = dir / "T";
    // These files have an image extension but no image header. They are counted by name, 300 + 300
    // + 400 = 1000 bytes, and the average 1000 / 3 is cut down to 333. No sizes are listed.
    write_file(t / "1.jpg", std::string(300, 'a'));
    write_file(t / "2.jpg", std::string(300, 'a'));
    write_file(t / "3.jpg", std::string(400, 'a'));
    Json three = ok_json(host.call("analyze_images", path_arg(t).dump()));
    EXPECT_EQ(three["average_bytes"], 333);
    EXPECT_EQ(three["total_bytes"], 1000);
    EXPECT_TRUE(three["dimensions"].empty());

    // A series of CBZ volumes only: their pages are what the optimizer converts, so they are what
    // the analysis measures (sizes as stored uncompressed, page sizes from the headers).
    const std::string wide = test::encoded_picture(30, 20, ".png");
    const std::string tall = test::encoded_picture(40, 60, ".jpg") + std::string(100000, '\0');  // header far ahead of its end
    // The folder entry and the text file are left out, so this archive adds two pages of the same
    // size.
    write_cbz(dir / "U" / "v1.cbz", {{"p/", ""}, {"p/01.png", wide}, {"p/02.png", wide}, {"notes.txt", "x"}});
    write_cbz(dir / "U" / "sub" / "v2.zip", {{"01.jpg", tall}, {"02.avif", "....ftypavif"}});
    // An archive that cannot be opened is passed over here and does not fail the analysis, whereas
    // optimize_images answers such a file with an error.
    write_file(dir / "U" / "v3.cbz", "not a zip");
    // Two wide pages, one tall page with its 100000 bytes of padding, and the 12 characters of
    // "....ftypavif". The AVIF entry counts as a file but has no size, so the dimensions add up to
    // 3 of the 4 files.
    const std::uint64_t total = 2 * wide.size() + tall.size() + 12;
    EXPECT_EQ(ok_json(host.call("analyze_images", path_arg(dir / "U").dump())),
              (Json{{"files", 4},
                    {"total_bytes", total},
                    {"average_bytes", total / 4},
                    {"dimensions", Json::array({Json{{"width", 30}, {"height", 20}, {"files", 2}},
                                                Json{{"width", 40}, {"height", 60}, {"files", 1}}})}}));
    EXPECT_EQ(host.call("analyze_images", path_arg(dir / "none").dump()).body,
              "Not a folder: " + (dir / "none").string());
}

// Builds the request for a preview. The defaults stand for an ordinary WebP request, and callers
// change only the format or quality.
Json preview_args(const fs::path& p, const std::string& format = "webp", int quality = 80) {
    return {{"path", p.string()}, {"format", format}, {"maxWidth", 0}, {"maxHeight", 0}, {"quality", quality}};
}

// Loose images are preferred and sampled in path order. An archive is opened only when the folder
// has no loose images. The rest covers the messages for a preview with nothing to show.
TEST(PreviewOptimization, SamplesInPathOrderOrFromTheFirstArchive) {
    TempDir dir;
    fs::path s = dir / "S";
    // Written from p6 down to p1, so samples that came in order of creation would not match the
    // expected names.
    for (int i = 6; i >= 1; --i) write_file(s / fmt::format("p{}.jpg", i), page_jpeg());
    write_cbz(s / "v.cbz", {{"01.jpg", page_jpeg()}});
    TesthostProcess host;
    Json p = ok_json(host.call("preview_optimization", preview_args(s, " WebP ", 0).dump()));
    // Six loose pages are there but at most five samples are returned, so p6 is left out, and so
    // is the page in v.cbz.
    ASSERT_EQ(p["samples"].size(), 5u);
    std::uint64_t in = 0, out = 0;
    for (int i = 0; i < 5; ++i) {
        const auto& x = p["samples"][i];
        EXPECT_EQ(x["name"], fmt::format("p{}.jpg", i + 1));
        // The characters after the comma are the start of the encoded data, so this checks the
        // content along with the declared type. The output check on the next line works the same
        // way.
        EXPECT_TRUE(x["input_data_url"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
        EXPECT_TRUE(x["output_data_url"].get<std::string>().starts_with("data:image/webp;base64,UklGR"));
        EXPECT_EQ(x["reencoded"], true);
        in += x["input_bytes"].get<std::uint64_t>();
        out += x["output_bytes"].get<std::uint64_t>();
    }
    // The totals cover the five samples and not the whole series.
    EXPECT_EQ(p["input_bytes"], in);
    EXPECT_EQ(p["output_bytes"], out);

    // Archives only: the first one the walk meets, entries by name; a GIF goes out as image/jpeg.
    fs::path a = dir / "A";
    write_cbz(a / "only.cbz", {{"b.gif", test::encoded_picture(300, 300, ".gif")}, {"a/", ""}, {"c.txt", "t"}});
    Json g = ok_json(host.call("preview_optimization", preview_args(a).dump()));
    ASSERT_EQ(g["samples"].size(), 1u);
    EXPECT_EQ(g["samples"][0]["name"], "b.gif");
    EXPECT_TRUE(g["samples"][0]["input_data_url"].get<std::string>().starts_with("data:image/jpeg;base64,R0lG"));

    // This archive opens but holds no page, which gives a different message from a folder without
    // images or archives, as tested next.
    write_cbz(dir / "B" / "x.cbz", {{"dir/", ""}, {"info.txt", "t"}});
    EXPECT_EQ(host.call("preview_optimization", preview_args(dir / "B").dump()).body,
              "No readable image page found in CBZ/ZIP");
    fs::create_directories(dir / "E");
    EXPECT_EQ(host.call("preview_optimization", preview_args(dir / "E").dump()).body,
              "No image files or CBZ pages found for preview");
    EXPECT_EQ(host.call("preview_optimization", preview_args(s, "png").dump()).body, "Choose WebP or AVIF output");

    struct Mime {
        const char* ext;
        const char* type;
    } mimes[] = {{"png", "image/png"}, {"webp", "image/webp"}, {"avif", "image/avif"}, {"jpg", "image/jpeg"},
                 {"gif", "image/jpeg"}, {"bmp", "image/jpeg"}, {"", "image/jpeg"}};
    // Extensions are passed without a dot. Those not known to the function, the empty one
    // included, fall back to image/jpeg, which is why the GIF sample above is labelled that way.
    for (const auto& m : mimes) EXPECT_EQ(optimize::preview_mime(m.ext), m.type) << m.ext;
}

// Deleting a folder needs both a fitting name and the marker inside. The cases take away one
// condition at a time, and then a folder made by a real run is removed.
TEST(UndoOptimize, RemovesOnlyFoldersARunMade) {
    TempDir dir;
    fs::path s = dir / "S";
    write_file(s / "Ch 1" / "01.jpg", page_jpeg());
    TesthostProcess host;
    Json r = ok_json(host.call("optimize_images", test::optimize_args(s).dump()));
    // The path is taken from the reply, as a caller would do, so the test also shows that
    // output_dir can be handed straight to undo_optimize.
    fs::path out = r["output_dir"].get<std::string>();
    ASSERT_TRUE(fs::exists(out / "Ch 1"));
    auto undo = [&](const fs::path& p) { return host.call("undo_optimize", Json{{"outputDir", p.string()}}.dump()); };
    // The message repeats the path as it was sent, without resolving it. The ".." case below
    // depends on that.
    auto refused = [](const fs::path& p) {
        return "Refusing to delete a folder that is not a kavrel output: " + p.string();
    };

    // Names that are refused whatever they hold.
    for (const char* name : {"optimized", "volumes cbz", "optimizedx (webp)"}) {
        fs::path p = dir / name;
        fs::create_directories(p / optimize::OUTPUT_MARKER);
        auto a = undo(p);
        EXPECT_EQ(a.status, 400) << name;
        EXPECT_EQ(a.body, refused(p)) << name;
    }
    // This path starts with a valid output folder but resolves to the series itself. Accepting it
    // would delete the source pages.
    EXPECT_EQ(undo(s / "optimized cbz (webp)" / "..").body, refused(s / "optimized cbz (webp)" / ".."));
    // A user's own folder with a fitting name but no marker stays.
    write_file(dir / "optimized photos" / "me.jpg", "x");
    EXPECT_EQ(undo(dir / "optimized photos").body, refused(dir / "optimized photos"));
    // The refusal must come before anything is deleted, so the user's file is checked as well as
    // the message.
    EXPECT_TRUE(fs::exists(dir / "optimized photos" / "me.jpg"));
    // Gone already: nothing to do.
    EXPECT_EQ(undo(dir / "optimized gone (webp)").body, "null");

    auto a = undo(out);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "null");
    EXPECT_FALSE(fs::exists(out));
    // Undo removes the output folder and leaves the sources next to it alone.
    EXPECT_TRUE(fs::exists(s / "Ch 1" / "01.jpg"));

    // Letter case does not matter, nor a trailing separator.
    fs::path upper = dir / "Optimized CBZ (WEBP)";
    fs::create_directories(upper / optimize::OUTPUT_MARKER);
    // With a trailing separator the last component of a std::filesystem path is empty, so the
    // separator has to be dealt with before the folder name can be tested.
    EXPECT_EQ(undo(upper.string() + "/").body, "null");
    EXPECT_FALSE(fs::exists(upper));
}

}  // namespace
}  // namespace kavrel
