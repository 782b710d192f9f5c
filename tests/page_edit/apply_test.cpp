// Applying keep lists through the test host: refusals in check order, names, nothing to do,
// positions and progress; plus the name and transform-value helpers.
#include <gtest/gtest.h>

#include <thread>

#include "app/app_dirs.h"
#include "archive/zip_archive.h"
#include "page_edit/apply.h"
#include "page_edit/edit_fixture.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using namespace page_edit;
using test::EventStream;

// Each case runs a helper while the list is being built, so the loop only compares finished
// strings. The rules are about the last path component: a dot in a folder name such as dir.x or
// a.b does not start an extension.
TEST(ApplyNames, Table) {
    struct Case {
        std::string got, want;
    };
    // sub_name puts the part before the last dot of the file name, or at the end if there is none.
    // A leading dot counts as that dot here, so .hidden becomes .2.hidden, yet ext_of finds no
    // extension in the same name. ext_of also lowercases, so JPG and jpg compare equal.
    std::vector<Case> cases = {
        {sub_name("page07.jpg", "1"), "page07.1.jpg"},
        {sub_name("dir.x/page", "000"), "dir.x/page.000"},
        {sub_name(".hidden", "2"), ".2.hidden"},
        {split_name("07.jpg", 2), "07.2.jpg"},
        {with_ext("a/b.jpg", "png"), "a/b.png"},
        {with_ext("a.b/c", "png"), "a.b/c.png"},
        {ext_of("x/Page.JPG"), "jpg"},
        {ext_of("x/.hidden"), ""},
        {ext_of("x/none"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ApplyNames, RotateAndCrop) {
    // Angles wrap into one turn and then drop to the quarter turn below, not the nearest one: 359
    // gives 270 rather than 0, and -45 wraps to 315 and gives 270.
    std::vector<std::pair<std::int32_t, std::uint32_t>> turns = {
        {-90, 270}, {359, 270}, {450, 90}, {100, 90}, {45, 0}, {-45, 270}, {0, 0}};
    for (auto [in, want] : turns) EXPECT_EQ(norm_rotate(in), want) << in;
    // One side is capped at 0.45, so two opposite sides at the cap still leave a tenth of the
    // page. A crop whose sides are all negligible, such as 0.0005, becomes nullopt, the same as no
    // crop.
    EXPECT_EQ(norm_crop(std::array<float, 4>{0.5f, 0, 0, 0}), (Crop{0.45f, 0, 0, 0}));
    EXPECT_EQ(norm_crop(std::array<float, 4>{0.0005f, 0, 0, 0}), std::nullopt);
    float inf = static_cast<float>(1e300);
    // Unusable sides are zeroed one by one: the huge and the negative value become 0 while the
    // valid 0.1 beside them survives.
    EXPECT_EQ(norm_crop(std::array<float, 4>{inf, 0.1f, -1, 0}), (Crop{0, 0.1f, 0, 0}));
    EXPECT_EQ(norm_crop(std::nullopt), std::nullopt);
}

// Maps entry name to unpacked bytes. The map sorts by name, so comparisons ignore the order of
// entries inside the archive, and entries with the same name would collapse into the last one
// read.
std::map<std::string, std::string> zip_entries(const fs::path& path) {
    std::map<std::string, std::string> out;
    auto za = archive::ZipArchive::open(path).value();
    for (std::uint64_t i = 0; i < za.entry_count(); ++i) {
        auto bytes = za.read(i).value();
        out[std::string(*za.name(i))] = std::string(bytes.begin(), bytes.end());
    }
    return out;
}

// Drives one test host process over its calls. apply fetches the signature right before it sends
// the edit, so several edits of one series can follow each other without being refused as stale.
struct Host {
    test::TesthostProcess host;

    std::string sig(const fs::path& series, const Json& indices) {
        auto info = host.call("page_edit_info", Json{{"path", series.string()}, {"indices", indices}}.dump());
        return Json::parse(info.body)["sig"];
    }
    test::HttpAnswer apply(const fs::path& series, const Json& indices, const Json& keep) {
        return host.call("apply_page_edits", Json{{"path", series.string()},
                                                  {"indices", indices},
                                                  {"sig", sig(series, indices)},
                                                  {"keep", keep}}
                                                 .dump());
    }
    // For edits that must succeed. A refusal is recorded with its body but does not stop the test;
    // the caller then gets a null Json, so its own field checks fail as well.
    Json ok(const fs::path& series, const Json& indices, const Json& keep) {
        auto r = apply(series, indices, keep);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? Json::parse(r.body) : Json();
    }
    fs::path edits() const { return host.home().path() / "cache" / APP_IDENTIFIER / "page-edits"; }
    // Counts directories only, so a plain file lying beside the backups does not add to the
    // number. If the folder does not exist, the iterator sets ec and the count is 0, which the
    // tests without any edit rely on.
    std::size_t backups() const {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(edits(), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory()) ++n;
        return n;
    }
};

// Keep list of whole pages with no half, chapter or volume target, in the order given.
Json ids(std::initializer_list<int> list) {
    Json out = Json::array();
    for (int i : list) out.push_back(Json{{"id", i}});
    return out;
}

TEST(ApplyPageEdits, RefusalsInCheckOrderLeaveEverythingAsItWas) {
    test::TempDir dir;
    auto series = dir / "S";
    // Two chapters in one archive: A (p000, p001), B (p000, p001).
    std::vector<test::ZipItem> items;
    // Page ids count through the selected chapters in listing order, so A holds ids 0 and 1 and B
    // holds 2 and 3.
    for (auto folder : {"A", "B"})
        for (const auto& p : test::jpeg_pages(2, folder)) items.push_back({p.name, p.bytes});
    test::write_zip(series / "Vol 1.cbz", items);
    test::write_zip(series / "Taken.cbz", {{"x.jpg", test::jpeg_page(0)}});
    auto before = test::file_bytes(series / "Vol 1.cbz");
    Host h;
    Json idx = {1, 2};  // listing: Taken (0), then the two chapters of Vol 1

    // Called directly because Host::apply would fetch a matching signature. The keep list itself
    // is valid, which leaves the signature as the reason for the refusal.
    auto stale = h.host.call("apply_page_edits", Json{{"path", series.string()},
                                                       {"indices", idx},
                                                       {"sig", "0000000000000000"},
                                                       {"keep", ids({0})}}
                                                      .dump());
    EXPECT_EQ(stale.body, "These pages changed on disk since the editor opened. Reopen it and try again.");

    struct Case {
        Json keep;
        std::string want;
    };
    // Ids must lie in 0 to 3, and a page may appear once whole or once per half, with lowercase
    // half names. Targets are all or nothing, and a chapter target is a listing index among the
    // selected ones, so 0 (Taken) is refused. Chapter 2 placed before chapter 1 is refused too,
    // though each has a single run. Volume names are trimmed before they are checked, so " Taken"
    // collides with Taken.cbz and the messages quote the trimmed form.
    std::vector<Case> cases = {
        {Json::array(), "Keep at least one page."},
        {ids({0, 9}), "Invalid page list"},
        {ids({0, 0}), "Invalid page list"},
        {Json::array({Json{{"id", 0}, {"half", "Left"}}}), "Invalid page list"},
        {Json::array({Json{{"id", 0}}, Json{{"id", 0}, {"half", "left"}}}), "Invalid page list"},
        {Json::array({Json{{"id", 0}, {"half", "left"}}, Json{{"id", 0}, {"half", "left"}}}), "Invalid page list"},
        {Json::array({Json{{"id", 0}, {"chapter", 1}}, Json{{"id", 1}}}), "Invalid page list"},
        {Json::array({Json{{"id", 0}, {"chapter", 0}}}), "Invalid page list"},
        {Json::array({Json{{"id", 2}, {"chapter", 2}}, Json{{"id", 0}, {"chapter", 1}}}),
         "Each chapter's pages must stay together."},
        {Json::array({Json{{"id", 0}, {"newVolume", "  "}}}), "“” can't be used as a volume name."},
        {Json::array({Json{{"id", 0}, {"newVolume", "a/b"}}}), "“a/b” can't be used as a volume name."},
        {Json::array({Json{{"id", 0}, {"newVolume", " . "}}}), "“.” can't be used as a volume name."},
        {Json::array({Json{{"id", 0}, {"newVolume", ".."}}}), "“..” can't be used as a volume name."},
        {Json::array({Json{{"id", 0}, {"newVolume", " Taken"}}}),
         (series / "Taken.cbz").string() + " already exists — pick another name for the new volume."},
    };
    for (const auto& c : cases) EXPECT_EQ(h.apply(series, idx, c.keep).body, c.want) << c.keep.dump();

    // Splices the keep list in as raw text, since a Json object cannot hold the same key twice.
    // The signature is a current one, so the request fails on its keep list.
    auto call = [&](const std::string& keep_text) {
        return h.host
            .call("apply_page_edits",
                  fmt::format(R"({{"path":{},"indices":[1,2],"sig":{},"keep":{}}})", Json(series.string()).dump(),
                              Json(h.sig(series, idx)).dump(), keep_text))
            .body;
    };
    EXPECT_NE(call(R"([{"id":0,"id":1}])").find("duplicate field `id`"), std::string::npos);
    // An explicit null is an error here, unlike leaving rotate out, which the other keep lists do.
    EXPECT_NE(call(R"([{"id":0,"rotate":null}])").find("invalid type: null"), std::string::npos);
    EXPECT_NE(call(R"([{"id":0,"crop":[0,0,0]}])").find("invalid length 3"), std::string::npos);

    // None of the refusals above may touch the archive or leave a backup directory behind.
    EXPECT_EQ(test::file_bytes(series / "Vol 1.cbz"), before);
    EXPECT_EQ(h.backups(), 0u);
}

TEST(ApplyPageEdits, NamesFollowTheOldOrder) {
    test::TempDir dir;
    auto series = dir / "S";
    auto ch = series / "Chapter 1";
    auto pages = test::jpeg_pages(3);
    // Writes a.jpg, b.jpg and c.jpg with pages 0, 1 and 2. Since 07.jpg sorts first, the ids
    // become 07 = 0, a = 1, b = 2, c = 3.
    for (int i = 0; i < 3; ++i) test::write_file(ch / std::string(1, char('a' + i)).append(".jpg"), pages[i].bytes);
    test::write_file(ch / "07.jpg", test::jpeg_page(7));  // sorts first
    auto series2 = dir / "S2";
    test::write_zip(series2 / "Chapter 2.cbz", {{"A/p000.jpg", test::jpeg_page(0)},
                                               {"A/p001.jpg", test::jpeg_page(1)},
                                               {"B/p000.jpg", test::jpeg_page(2)},
                                               {"B/p001.jpg", test::jpeg_page(3)}});
    Host h;

    // Folder: 07 as right then left half, then c, a, b.
    auto r = h.ok(series, {0}, Json::array({Json{{"id", 0}, {"half", "right"}}, Json{{"id", 0}, {"half", "left"}},
                                            Json{{"id", 3}}, Json{{"id", 1}}, Json{{"id", 2}}}));
    // Counts resulting pages, not source pages: two halves of 07 plus three whole pages.
    EXPECT_EQ(r["kept"], 5);
    EXPECT_EQ(r["deleted"], 0);
    // The old names stay in sorted order and the contents move through them. The kept order c, a,
    // b therefore puts c's bytes in a.jpg, a's in b.jpg and b's in c.jpg, byte for byte.
    EXPECT_EQ(test::file_bytes(ch / "a.jpg"), pages[2].bytes);
    EXPECT_EQ(test::file_bytes(ch / "b.jpg"), pages[0].bytes);
    EXPECT_EQ(test::file_bytes(ch / "c.jpg"), pages[1].bytes);
    // One old name has to serve two halves, so it is split into numbered names and the unsplit
    // file goes away.
    EXPECT_TRUE(fs::exists(ch / "07.1.jpg"));
    EXPECT_TRUE(fs::exists(ch / "07.2.jpg"));
    EXPECT_FALSE(fs::exists(ch / "07.jpg"));
    EXPECT_EQ(h.backups(), 1u);
    EXPECT_FALSE(r["undoId"].get<std::string>().empty());

    // Archive: A(a1, a2), B(b1, b2) kept as a1, b1, a2, b2 without targets; the rewritten
    // archive keeps the access rights its owner gave it.
    fs::permissions(series2 / "Chapter 2.cbz", fs::perms(0640));
    h.ok(series2, {0, 1}, ids({0, 2, 1, 3}));
    EXPECT_EQ(fs::status(series2 / "Chapter 2.cbz").permissions(), fs::perms(0640));
    auto out = zip_entries(series2 / "Chapter 2.cbz");
    // Names are handed out by position across both chapters: the second kept page, b1, takes
    // A/p001.jpg and the third, a2, takes B/p000.jpg. Without targets a page can thus change
    // chapter.
    EXPECT_EQ(out, (std::map<std::string, std::string>{{"A/p000.jpg", test::jpeg_page(0)},
                                                       {"A/p001.jpg", test::jpeg_page(2)},
                                                       {"B/p000.jpg", test::jpeg_page(1)},
                                                       {"B/p001.jpg", test::jpeg_page(3)}}));
}

TEST(ApplyPageEdits, NothingToDoGrowthAndNewVolumes) {
    test::TempDir dir;
    auto series = dir / "S";
    test::cbz_chapter(series / "Ch 1.cbz", 4);
    // Chapter 2 ends up with four pages, two moved in from chapter 1.
    test::write_zip(dir / "M" / "Both.cbz", {{"A/a.jpg", test::jpeg_page(0)},
                                             {"A/b.jpg", test::jpeg_page(1)},
                                             {"A/c.jpg", test::jpeg_page(2)},
                                             {"B/x.jpg", test::jpeg_page(3)},
                                             {"B/y.jpg", test::jpeg_page(4)}});
    Host h;

    // Keeping all pages in their old order is not an edit: the undo id is empty, and neither a
    // backup nor the epoch file is created.
    auto same = h.ok(series, {0}, ids({0, 1, 2, 3}));
    EXPECT_EQ(same, Json::parse(R"({"undoId":"","kept":4,"deleted":0,"changedFiles":0,"remap":[],"chapterMap":[],)"
                                R"("warnings":[]})"));
    EXPECT_EQ(h.backups(), 0u);
    EXPECT_FALSE(fs::exists(h.edits() / "epoch"));

    auto both = dir / "M";
    // B has two old names for four pages. The first page takes x.jpg, and the other three share
    // the last name as y.000 to y.002, which keeps them sorted after x. A's page b therefore ends
    // up as B/x.jpg.
    h.ok(both, {0, 1}, Json::array({Json{{"id", 0}, {"chapter", 0}}, Json{{"id", 1}, {"chapter", 1}},
                                    Json{{"id", 2}, {"chapter", 1}}, Json{{"id", 3}, {"chapter", 1}},
                                    Json{{"id", 4}, {"chapter", 1}}}));
    auto out = zip_entries(both / "Both.cbz");
    std::vector<std::string> names;
    for (const auto& [n, _] : out) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"A/a.jpg", "B/x.jpg", "B/y.000.jpg", "B/y.001.jpg", "B/y.002.jpg"}));
    EXPECT_EQ(out["B/x.jpg"], test::jpeg_page(1));
    EXPECT_EQ(out["B/y.002.jpg"], test::jpeg_page(4));
    EXPECT_TRUE(fs::exists(h.edits() / "epoch"));

    // Two spellings of one new volume, beside the archive, pages numbered by their own extension.
    EventStream events(h.host.port());
    // The stream has to be connected before the edit starts, or its progress events could be
    // missed.
    ASSERT_TRUE(events.wait_connected());
    auto r = h.ok(series, {0}, Json::array({Json{{"id", 0}, {"newVolume", " Extra"}}, Json{{"id", 1}, {"chapter", 0}},
                                            Json{{"id", 2}, {"newVolume", "Extra "}}, Json{{"id", 3}, {"chapter", 0}}}));
    // The rewritten Ch 1 and the new Extra.cbz. Pages moved to another volume do not count as
    // deleted.
    EXPECT_EQ(r["changedFiles"], 2);
    EXPECT_EQ(r["deleted"], 0);
    EXPECT_TRUE(r["warnings"].empty());
    auto extra = zip_entries(series / "Extra.cbz");
    EXPECT_EQ(extra, (std::map<std::string, std::string>{{"0001.jpg", test::jpeg_page(0)}, {"0002.jpg", test::jpeg_page(2)}}));
    // Listing after: Ch 1 (0), Extra (1), the number-less volume sorts last.
    EXPECT_EQ(r["remap"], Json::parse("[[0,0,1,0],[0,1,0,0],[0,2,1,1],[0,3,0,1]]"));
    EXPECT_EQ(r["chapterMap"], Json::parse("[[0,0]]"));
    std::uint64_t last = 0;
    // Goes through all events received so far, so last ends up as the newest done value. The
    // edit's answer and the events arrive over separate connections, so the check is repeated
    // until the final one is in.
    const auto progress_seen = [&] {
        for (const auto& e : events.events())
            if (e.name == "page_edit:progress") last = e.data["done"];
        return last >= 4;
    };
    EXPECT_TRUE(test::eventually(progress_seen));
    EXPECT_EQ(last, 4u);
    for (const auto& e : events.events())
        if (e.name == "page_edit:progress") {
            EXPECT_EQ(e.data["total"], 4);
        }

    // A volume that sorts before the chapter it came from is named in a warning.
    auto w = h.ok(series, {0}, Json::array({Json{{"id", 0}, {"newVolume", "0"}}, Json{{"id", 1}, {"chapter", 0}}}));
    ASSERT_EQ(w["warnings"].size(), 1u);
    EXPECT_NE(w["warnings"][0].get<std::string>().find("“0” sorts before"), std::string::npos);
    // The edits of M, of Extra and of volume 0 made one backup each; the unchanged keep list made
    // none.
    EXPECT_EQ(h.backups(), 3u);
}

TEST(ApplyPageEdits, RemapOfDeletedPages) {
    test::TempDir dir;
    auto series = dir / "S";
    test::cbz_chapter(series / "Ch 1.cbz", 10);
    Host h;
    auto r = h.ok(series, {0}, ids({0, 1, 2, 3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(r["deleted"], 1);
    // With a single chapter, the row index is the old page. The deleted page 5 points to the page
    // that moved into its place, and page 9 shifts down to 8.
    EXPECT_EQ(r["remap"][5], Json::parse("[0,5,0,5]"));
    EXPECT_EQ(r["remap"][9], Json::parse("[0,9,0,8]"));
    auto tail = h.ok(series, {0}, ids({0, 1, 2, 3, 4, 5, 6}));
    // Nine pages are cut to seven. The deleted pages 7 and 8 have no later page to fall to, so
    // both land on the new last page, 6.
    EXPECT_EQ(tail["remap"][7], Json::parse("[0,7,0,6]"));
    EXPECT_EQ(tail["remap"][8], Json::parse("[0,8,0,6]"));
    // The undo tables went into the backup.
    auto history = Json::parse(h.host.call("page_edit_history").body);
    ASSERT_EQ(history.size(), 2u);
    auto manifest = Json::parse(test::file_bytes(h.edits() / tail["undoId"].get<std::string>() / "manifest.json"));
    // The reverse table has one row per page left after the edit. Three old pages mapped to 6, but
    // its reverse row names the page that was really kept there.
    EXPECT_EQ(manifest["unremap"].size(), 7u);
    EXPECT_EQ(manifest["unremap"][6], Json::parse("[0,6,0,6]"));
    EXPECT_EQ(manifest["unchapter_map"], Json::parse("[[0,0]]"));
}

}  // namespace
}  // namespace kavrel
