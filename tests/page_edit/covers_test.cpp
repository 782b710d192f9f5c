// Volume covers through the test host, with a local cover server: refusals, old covers replaced,
// the size limit, the download slot, previews.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_dirs.h"
#include "archive/zip_archive.h"
#include "image/image.h"
#include "page_edit/covers.h"
#include "page_edit/edit_fixture.h"
#include "support/fake_suwayomi.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using namespace page_edit;

// A plain grey RGB picture as PNG bytes. The width is widened to size_t before multiplying, so the
// buffer's size isn't computed in 32 bits.
std::string png_of(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3, 200);
    auto bytes = image::Image::from_pixels(px, w, h, 3).value().encode_png().value();
    return std::string(bytes.begin(), bytes.end());
}

// Keeps the order in which the archive lists its entries, since the tests below check that the
// cover comes first.
std::vector<std::string> entry_names(const fs::path& zip) {
    std::vector<std::string> out;
    auto za = archive::ZipArchive::open(zip).value();
    for (std::uint64_t i = 0; i < za.entry_count(); ++i) out.emplace_back(*za.name(i));
    return out;
}

// The size `identify` reads from a data URL's JPEG.
std::string preview_size(const std::string& data_url, const fs::path& scratch) {
    // The checks here are EXPECT because gtest's ASSERT can't be used in a function that returns a
    // value.
    const std::string head = "data:image/jpeg;base64,";
    EXPECT_TRUE(data_url.starts_with(head)) << data_url.substr(0, 80);
    test::write_file(scratch / "b64", data_url.substr(head.size()));
    // Decodes with outside tools, so the answer doesn't rest on the image code under test; base64
    // and identify must be installed. The data goes through a file because a long data URL could
    // exceed the limit of a command line. A result looks like "JPEG 480x720".
    std::string cmd = "base64 -d '" + (scratch / "b64").string() + "' > '" + (scratch / "p.jpg").string() +
                      "' && identify -format '%m %wx%h' '" + (scratch / "p.jpg").string() + "' > '" +
                      (scratch / "size").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return test::file_bytes(scratch / "size");
}

// The file name has to begin with "cover" in upper or lower case, whatever folder it is in, and
// end like an image. So coverage.png counts as a cover while covers.txt doesn't. The names the
// editor gives its own covers count too, which lets a new cover replace the one before.
TEST(CoverEntries, Names) {
    EXPECT_TRUE(is_cover_entry("coverage.png"));
    EXPECT_TRUE(is_cover_entry("Ch 1/Cover.JPG"));
    EXPECT_TRUE(is_cover_entry("!0000_cover_custom.webp"));
    EXPECT_FALSE(is_cover_entry("covers.txt"));
    EXPECT_FALSE(is_cover_entry("p001.jpg"));
}

TEST(VolumeCovers, ThroughTheTestHost) {
    test::TempDir dir;
    test::FakeSuwayomi server;
    server.on("/covers/a.png", test::ScriptedReply::bytes(png_of(100, 150), "image/png"));
    // One byte over the limit and not a picture either, so the size message below shows that the
    // size is checked before the data is decoded.
    server.on("/covers/big", test::ScriptedReply::bytes(std::string(MAX_COVER_BYTES + 1, 'x'), "image/png"));
    // Points the MangaDex upload service at the local server. Its URLs then pass the check that
    // refuses other hosts.
    test::TesthostProcess host({"--service", "mangadex-uploads=" + server.base_url() + "/"});
    auto series = dir / "S";
    // Four images, as PageCount says, and two of them are covers: one at the top and one inside a
    // chapter folder.
    test::write_zip(series / "Vol 1.cbz", {{"Cover.JPG", test::jpeg_page(5)},
                                           {"Ch 1/p000.jpg", test::jpeg_page(0)},
                                           {"Ch 1/cover2.png", test::jpeg_page(6)},
                                           {"Ch 1/p001.jpg", test::jpeg_page(1)},
                                           {"ComicInfo.xml", "<ComicInfo><PageCount>4</PageCount></ComicInfo>"}});
    // The RAR and the folder chapter each get a series of their own, so index 0 picks the kind of
    // volume a refusal is about.
    test::make_rar(dir / "R" / "Vol 2.cbr", test::jpeg_pages(2));
    test::folder_chapter(dir / "F" / "Ch 1", 2);
    auto call = [&](const std::string& cmd, const Json& args) { return host.call(cmd, args.dump()); };
    // Takes extra by value because it adds the path and index to it. An empty argument starts as
    // null and becomes an object on the first assignment.
    auto set = [&](const fs::path& s, Json extra) {
        extra["path"] = s.string();
        extra["indices"] = {0};
        return call("set_volume_cover", extra);
    };

    // Refusals.
    auto info = Json::parse(call("volume_cover_info", {{"path", (dir / "R").string()}, {"indices", {0}}}).body);
    EXPECT_EQ(info["editable"], false);
    EXPECT_EQ(info["reason"], "Covers go into .cbz volumes. Edit this volume's pages once to convert it to CBZ, then add the cover.");
    // A folder volume can't take a cover at all, yet the missing cover is what gets reported, so
    // that check comes first.
    EXPECT_EQ(set(dir / "F", {}).body, "No cover to add");
    auto cover_file = dir / "cover.jpg";  // PNG bytes under a JPEG name
    test::write_file(cover_file, png_of(20, 30));
    EXPECT_EQ(set(dir / "F", {{"file", cover_file.string()}}).body,
              "This volume is a folder of images. Covers go into .cbz volumes.");
    // The command refuses with the same words that volume_cover_info gave as its reason.
    EXPECT_EQ(set(dir / "R", {{"file", cover_file.string()}}).body, info["reason"]);
    auto text_file = dir / "not.jpg";
    test::write_file(text_file, "hello");
    EXPECT_EQ(set(series, {{"file", text_file.string()}}).body,
              "That file isn't an image Kavrel can read (JPEG, PNG, WebP, GIF or BMP).");
    // This URL has the same path as the cover on the local server, so only its host can be the
    // cause of the refusal.
    EXPECT_EQ(call("cover_url_preview", {{"url", "https://example.org/covers/a.png"}}).body,
              "Covers are only fetched from MangaDex.");
    // No reply is set up for this path, so the server answers 404 and the status has to reach the
    // message.
    auto missing = call("cover_url_preview", {{"url", server.base_url() + "/covers/none"}});
    EXPECT_EQ(missing.body, "Couldn't download the cover: HTTP status client error (404 Not Found)");
    EXPECT_EQ(call("cover_url_preview", {{"url", server.base_url() + "/covers/big"}}).body,
              "That image is over 40 MB, too big for a cover.");
    // A local file is held to the same limit as a download.
    auto huge = dir / "huge.png";
    test::write_file(huge, std::string(MAX_COVER_BYTES + 1, 'x'));
    EXPECT_EQ(set(series, {{"file", huge.string()}}).body, "That image is over 40 MB, too big for a cover.");

    // Two old covers go; the PNG is stored as .png.
    info = Json::parse(call("volume_cover_info", {{"path", series.string()}, {"indices", {0}}}).body);
    EXPECT_EQ(info["editable"], true);
    EXPECT_EQ(info["hasCover"], true);
    // The edit writes a new archive in place of the old one, which would lose these narrower
    // rights unless they were carried over.
    fs::permissions(series / "Vol 1.cbz", fs::perms(0600));
    auto first = set(series, {{"file", cover_file.string()}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(fs::status(series / "Vol 1.cbz").permissions(), fs::perms(0600));  // the owner's rights stay
    auto r = Json::parse(first.body);
    EXPECT_EQ(r["deleted"], 2);
    EXPECT_EQ(r["kept"], 3);
    EXPECT_EQ(r["changedFiles"], 1);
    // The leading "!0000" sorts the cover before the pages. Both old covers are gone, while the
    // pages and ComicInfo.xml stay in their order.
    EXPECT_EQ(entry_names(series / "Vol 1.cbz"),
              (std::vector<std::string>{"!0000_cover_custom.png", "Ch 1/p000.jpg", "Ch 1/p001.jpg", "ComicInfo.xml"}));
    EXPECT_EQ(std::system(("unzip -tqq '" + (series / "Vol 1.cbz").string() + "' >/dev/null").c_str()), 0);
    auto za = archive::ZipArchive::open(series / "Vol 1.cbz").value();
    // Entry 3 is ComicInfo.xml in the list checked above. Its page count drops from 4 to 3: two
    // covers went and one came.
    auto ci = za.read(3).value();
    EXPECT_NE(std::string(ci.begin(), ci.end()).find("<PageCount>3</PageCount>"), std::string::npos);

    // From the server: the preview fills the slot and the cover is not downloaded again.
    auto url = server.base_url() + "/covers/a.png";
    auto preview = call("cover_url_preview", {{"url", url}});
    ASSERT_EQ(preview.status, 200) << preview.body;
    // The preview is scaled up to fit: 100x150 times 4.8 is 480x720.
    EXPECT_EQ(preview_size(Json::parse(preview.body).get<std::string>(), dir.path()), "JPEG 480x720");
    // With both a URL and a file given, the URL wins; a file named "ignored" would have failed.
    auto second = set(series, {{"url", url}, {"file", "ignored"}});
    ASSERT_EQ(second.status, 200) << second.body;
    // Still one request after both the preview and the edit, so the edit took its bytes from the
    // slot.
    EXPECT_EQ(server.requests_to("/covers/a.png").size(), 1u);
    auto names = entry_names(series / "Vol 1.cbz");
    // The cover from the first edit has been replaced, not joined by a second one.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.starts_with("!0000_cover"); }), 1);
    EXPECT_EQ(names.front(), "!0000_cover_mangadex.png");
    EXPECT_EQ(server.requests_to("/covers/a.png").front().user_agent, "Kavrel/0.11.0");

    // Undo puts the first cover back.
    auto undo = call("undo_page_edit", {{"undoId", Json::parse(second.body)["undoId"]}});
    ASSERT_EQ(undo.status, 200) << undo.body;
    EXPECT_EQ(entry_names(series / "Vol 1.cbz").front(), "!0000_cover_custom.png");

    // A local preview of any size.
    auto local = call("cover_file_preview", {{"file", cover_file.string()}});
    // Here 20x30 grows 24 times to the same 480x720.
    EXPECT_EQ(preview_size(Json::parse(local.body).get<std::string>(), dir.path()), "JPEG 480x720");
}

TEST(VolumeCovers, SizeBoundary) {
    test::TempDir dir;
    auto series = dir / "S";
    test::cbz_chapter(series / "Vol 1.cbz", 2);
    test::TesthostProcess host;
    // A PNG padded after its end to exactly the limit is taken; one byte more is not.
    auto png = png_of(8, 8);
    auto exact = dir / "exact.png";
    // PNG readers stop at the image's end chunk, so the zeros after it change the file's size but
    // not the picture. The padding is the limit less the PNG's own size, which makes the file
    // exactly MAX_COVER_BYTES long.
    test::write_file(exact, png + std::string(MAX_COVER_BYTES - png.size(), '\0'));
    auto over = dir / "over.png";
    test::write_file(over, png + std::string(MAX_COVER_BYTES - png.size() + 1, '\0'));
    auto set = [&](const fs::path& f) {
        return host.call("set_volume_cover",
                         Json{{"path", series.string()}, {"indices", {0}}, {"file", f.string()}}.dump());
    };
    // Goes first, while the volume is still as it was created; the refusal comes before any edit.
    EXPECT_EQ(set(over).body, "That image is over 40 MB, too big for a cover.");
    auto ok = set(exact);
    EXPECT_EQ(ok.status, 200) << ok.body;
}

// Unlike the cover previews, this one never enlarges: 4800x1200 is halved to 2400x600, while 64x36
// stays as it is.
TEST(PictureFiles, KeptWithinTheirSideAndRefusedWhenNotPictures) {
    test::TempDir dir;
    test::TesthostProcess host;
    auto call = [&](const fs::path& f) { return host.call("picture_file_preview", Json{{"file", f.string()}}.dump()); };
    // A wide picture shrinks to 2400 on its long side; a small one keeps its size.
    test::write_file(dir / "wide.png", png_of(4800, 1200));
    test::write_file(dir / "small.png", png_of(64, 36));
    // The name says PNG but the content is text, and the content decides.
    test::write_file(dir / "note.png", "hello");
    auto wide = call(dir / "wide.png");
    ASSERT_EQ(wide.status, 200) << wide.body;
    EXPECT_EQ(preview_size(Json::parse(wide.body).get<std::string>(), dir.path()), "JPEG 2400x600");
    EXPECT_EQ(preview_size(Json::parse(call(dir / "small.png").body).get<std::string>(), dir.path()), "JPEG 64x36");
    auto text = call(dir / "note.png");
    EXPECT_EQ(text.status, 400);
    EXPECT_EQ(text.body, "That file isn't an image Kavrel can read (JPEG, PNG, WebP, GIF or BMP).");
    // Only the status is checked, since the text for a missing file is left open here.
    EXPECT_EQ(call(dir / "missing.png").status, 400);
}

}  // namespace
}  // namespace kavrel
