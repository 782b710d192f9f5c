// History, undo and discard through the test host: ids, manifest forms, availability, a RAR
// conversion and a folder edit undone byte for byte, created volumes removed, the epoch.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_dirs.h"
#include "page_edit/edit_fixture.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// A test host with a home of its own, so one test's edits don't show in another's history. The
// test reads and plants files in its page-edits folder directly while the process runs.
struct Host {
    test::TesthostProcess host;
    fs::path edits() const { return host.home().path() / "cache" / APP_IDENTIFIER / "page-edits"; }
    // The signature of the series as it is now, which an edit has to send along.
    std::string sig(const fs::path& series, const Json& indices) {
        auto info = host.call("page_edit_info", Json{{"path", series.string()}, {"indices", indices}}.dump());
        return Json::parse(info.body)["sig"];
    }
    // Asks for the signature anew each time, since every edit or undo changes the files it
    // describes. A failed edit is recorded and gives a null value.
    Json apply(const fs::path& series, const Json& indices, const Json& keep) {
        auto r = host.call("apply_page_edits", Json{{"path", series.string()},
                                                    {"indices", indices},
                                                    {"sig", sig(series, indices)},
                                                    {"keep", keep},
                                                    {"title", "t"}}
                                                   .dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? Json::parse(r.body) : Json();
    }
    test::HttpAnswer undo(const std::string& id) { return host.call("undo_page_edit", Json{{"undoId", id}}.dump()); }
    // The stored text as it is, or empty when no epoch was written yet; the tests only compare it.
    std::string epoch() const {
        std::error_code ec;
        return fs::exists(edits() / "epoch", ec) ? test::file_bytes(edits() / "epoch") : "";
    }
};

// cmp also returns an error when a file is missing, so a missing file counts as different.
bool same_bytes(const fs::path& a, const fs::path& b) {
    return std::system(("cmp -s '" + a.string() + "' '" + b.string() + "'").c_str()) == 0;
}

TEST(PageEditHistory, IdsAndManifestForms) {
    Host h;
    for (const char* id : {"", "12a", "+5", "-5", "\xd9\xa1"}) {
        EXPECT_EQ(h.undo(id).body, "Nothing to undo") << id;
        EXPECT_EQ(h.host.call("discard_page_edit", Json{{"undoId", id}}.dump()).body, "Nothing to undo");
    }
    EXPECT_EQ(h.host.call("page_edit_history").body, "[]");
    // The id 77 is well formed, so it passes the check above and the system's own error for the
    // missing folder comes back.
    EXPECT_EQ(h.host.call("discard_page_edit", Json{{"undoId", "77"}}.dump()).body, "No such file or directory (os error 2)");

    // These folders are planted after the host has started, so the history has to be read from
    // disk on request. 10 and 11 have no usable manifest and are left out of it.
    test::write_file(h.edits() / "10" / "other.txt", "x");                         // no manifest
    test::write_file(h.edits() / "11" / "manifest.json", R"({"title":"x"})");      // no entries
    test::write_file(h.edits() / "12" / "manifest.json", "[]");                    // bare list
    test::write_file(h.edits() / "5" / "manifest.json", R"({"created":99,"entries":[],"title":"n"})");
    auto list = Json::parse(h.host.call("page_edit_history").body);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "5");  // created 99 sorts before created 12
    EXPECT_EQ(list[1]["id"], "12");
    // A bare list holds no time, so the folder's id stands in for it.
    EXPECT_EQ(list[1]["created"], 12);
    EXPECT_EQ(list[1]["title"], "");
    EXPECT_EQ(list[1]["available"], true);
    EXPECT_EQ(h.undo("10").body, "This edit can no longer be undone");
    EXPECT_EQ(h.undo("11").body, "This edit can no longer be undone");
    // With no entries there is nothing to restore, but the undo still succeeds and uses the backup
    // up, so the second try is refused.
    EXPECT_EQ(h.undo("12").body, R"({"seriesPath":"","remap":[],"chapterMap":[]})");
    EXPECT_EQ(h.undo("12").body, "This edit can no longer be undone");
    EXPECT_EQ(h.host.call("discard_page_edit", Json{{"undoId", "5"}}.dump()).body, "null");
    EXPECT_EQ(h.host.call("page_edit_history").body, "[]");
    EXPECT_EQ(h.epoch().empty(), false);  // the undo of 12 moved it
}

TEST(PageEditHistory, UndoRestoresRarFolderAndCreatedVolume) {
    test::TempDir dir;
    auto series = dir / "S";
    test::make_rar(series / "Ch 1.cbr", test::jpeg_pages(3));
    auto folder = dir / "F" / "Ch 2";
    test::folder_chapter(folder, 3);
    test::write_file(folder / "ComicInfo.xml", "<ComicInfo/>");
    test::cbz_chapter(series / "Ch 3.cbz", 2);
    // Copies taken before any edit, to compare with after each undo.
    auto pristine = dir / "pristine";
    fs::copy(series, pristine, fs::copy_options::recursive);
    fs::copy(folder, pristine / "Ch 2", fs::copy_options::recursive);
    Host h;

    // RAR converted to CBZ.
    auto rar = h.apply(series, {0}, Json::array({Json{{"id", 2}}, Json{{"id", 0}}}));
    EXPECT_TRUE(fs::exists(series / "Ch 1.cbz"));
    EXPECT_FALSE(fs::exists(series / "Ch 1.cbr"));
    EXPECT_EQ(std::system(("unzip -tqq '" + (series / "Ch 1.cbz").string() + "' >/dev/null").c_str()), 0);
    // Read after the edit, so a difference later on comes from the undo alone.
    auto before = h.epoch();
    auto undone = h.undo(rar["undoId"]);
    ASSERT_EQ(undone.status, 200) << undone.body;
    EXPECT_EQ(Json::parse(undone.body)["seriesPath"], series.string());
    EXPECT_FALSE(fs::exists(series / "Ch 1.cbz"));
    EXPECT_TRUE(same_bytes(series / "Ch 1.cbr", pristine / "Ch 1.cbr"));
    EXPECT_NE(h.epoch(), before);

    // Folder with a deleted page; an image added later goes, ComicInfo stays.
    auto f = h.apply(dir / "F", {0}, Json::array({Json{{"id", 1}}}));
    // This image wasn't there at the time of the backup. The undo brings back the folder's set of
    // images as it was, which means removing it; ComicInfo.xml is no image and is left alone.
    test::write_file(folder / "zz.jpg", test::jpeg_page(9));
    auto fu = h.undo(f["undoId"]);
    ASSERT_EQ(fu.status, 200) << fu.body;
    EXPECT_FALSE(fs::exists(folder / "zz.jpg"));
    for (const auto& name : {"p000.jpg", "p001.jpg", "p002.jpg", "ComicInfo.xml"})
        EXPECT_TRUE(same_bytes(folder / name, pristine / "Ch 2" / name)) << name;

    // A created volume goes; a link left at its path is removed, never what it points at.
    auto v = h.apply(series, {1}, Json::array({Json{{"id", 0}, {"chapter", 1}}, Json{{"id", 1}, {"newVolume", "X"}}}));
    EXPECT_TRUE(fs::exists(series / "X.cbz"));
    auto history = Json::parse(h.host.call("page_edit_history").body);
    ASSERT_EQ(history.size(), 1u);
    // Counts the changed Ch 3.cbz and the created X.cbz. The two earlier edits were undone and are
    // no longer listed.
    EXPECT_EQ(history[0]["files"], 2);
    EXPECT_GT(history[0]["bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(history[0]["available"], true);
    fs::remove(series / "X.cbz");
    auto outside = dir / "outside";
    test::write_file(outside / "keep.txt", "mine");
    fs::create_directory_symlink(outside, series / "X.cbz");
    ASSERT_EQ(h.undo(v["undoId"]).status, 200);
    // symlink_status looks at the link itself. A plain exists would follow it, and a link with a
    // missing target would pass for a removed one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(series / "X.cbz")));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(same_bytes(series / "Ch 3.cbz", pristine / "Ch 3.cbz"));

    // A series moved away: not available.
    auto moved = h.apply(series, {1}, Json::array({Json{{"id", 1}}}));
    // The backup is still there, but the paths in its manifest no longer lead to the series. The
    // edit stays in the list, marked as unavailable.
    fs::rename(series, dir / "Elsewhere");
    history = Json::parse(h.host.call("page_edit_history").body);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["available"], false);
    EXPECT_EQ(history[0]["id"], moved["undoId"]);
}

}  // namespace
}  // namespace kavrel
