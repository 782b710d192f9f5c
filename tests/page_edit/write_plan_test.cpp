// Writing and committing hand-built assignments: folders, archives, conversion, ComicInfo,
// raw copies and failed writes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "archive/zip_archive.h"
#include "library/names.h"
#include "page_edit/edit_fixture.h"
#include "page_edit/page_edit.h"
#include "page_edit/write_plan.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using namespace page_edit;

// The image entries of a ZIP as unit pages.
std::vector<UnitPage> zip_pages(const fs::path& zip, std::uint64_t chapter = 0) {
    std::vector<UnitPage> out;
    auto za = archive::ZipArchive::open(zip).value();
    for (std::uint64_t i = 0; i < za.entry_count(); ++i) {
        std::string name(*za.name(i));
        // out.size() is taken before the page is added, so pages are numbered from 0 without gaps
        // while i stays the entry's place in the ZIP. If entry 0 is ComicInfo.xml, the first image
        // is page 0 with ZIP index 1.
        if (library::is_image_name(name)) out.push_back({zip, name, chapter, out.size(), i, true});
    }
    return out;
}
std::vector<UnitPage> folder_pages(const fs::path& dir) {
    std::vector<UnitPage> out;
    // The entry is the full path of the image, and the ZIP index has no meaning for a folder page.
    for (const auto& f : image_files_in(dir)) out.push_back({dir, f.string(), 0, out.size(), 0, false});
    return out;
}
// The names come from the fixture and not from the file, so n has to match the pages the RAR was
// made with.
std::vector<UnitPage> rar_pages(const fs::path& rar, int n) {
    std::vector<UnitPage> out;
    for (const auto& p : test::jpeg_pages(n)) out.push_back({rar, p.name, 0, out.size(), NOT_ZIP, true});
    return out;
}

// Lists entries in archive order, folders and other files included, so comparing the result also
// checks the order.
std::vector<std::string> entry_names(const fs::path& zip) {
    auto za = archive::ZipArchive::open(zip).value();
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < za.entry_count(); ++i) names.emplace_back(*za.name(i));
    return names;
}
std::string entry_text(const fs::path& zip, const std::string& name) {
    auto za = archive::ZipArchive::open(zip).value();
    for (std::uint64_t i = 0; i < za.entry_count(); ++i)
        if (*za.name(i) == name) {
            auto b = za.read(i).value();
            return {b.begin(), b.end()};
        }
    // A text no fixture writes, so a comparison with the expected contents fails and says why.
    return "<missing>";
}
// The stored bytes and header fields of an entry, as a raw copy must keep them.
std::string raw_entry(const fs::path& zip, const std::string& name) {
    auto za = archive::ZipArchive::open(zip).value();
    for (std::uint64_t i = 0; i < za.entry_count(); ++i)
        if (*za.name(i) == name) {
            auto info = za.raw_info(i).value();
            // The header fields end at the bar and the stored bytes follow. A caller can compare
            // the whole text, or just the part after the bar when the header is allowed to differ.
            std::string out = fmt::format("{} {} {} {} {} {}|", info.method, info.crc, info.comp_size, info.size,
                                          info.dos_time, info.dos_date);
            EXPECT_TRUE(za.read_raw(i, [&](std::span<const std::uint8_t> p) -> Status {
                out.append(p.begin(), p.end());
                return {};
            }));
            return out;
        }
    return "<missing>";
}
void expect_valid_zip(const fs::path& zip) {
    // unzip -t unpacks each entry and checks its CRC, which gives a second opinion from outside
    // the project's own reader. Its error output is joined in for the failure message.
    std::string out;
    EXPECT_EQ(test::run("unzip -tqq " + test::quoted(zip) + " 2>&1", &out), 0) << out;
}

// Every file under a folder with its bytes, for before/after comparisons.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keys are relative to dir, so a chapter and its backup elsewhere can be compared directly.
    // Empty folders leave no trace in the result.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = test::read_file(e.path());
    return out;
}

// Holds what one edit needs, so that a test can fill in pages, assigns and changed by hand. A
// page's position in pages is the source number that keep() takes, so pages from several files
// have to be appended in a known order. Use run() for the whole edit, or write() alone to look at
// the plan before it is committed.
struct Edit {
    std::vector<UnitPage> pages;
    std::vector<Assign> assigns;
    FileList files, new_targets;
    PathSet changed;
    // The key is a position in assigns, not a source page number.
    std::map<std::size_t, std::vector<std::uint8_t>> transformed;
    // Filled by write() even when that fails, which is how run() knows what to discard.
    WritePlan plan;
    Sources sources;
    std::vector<std::uint64_t> progress;

    Status write() {
        // Derived from the pages unless the test has set it, as the crash test does because its
        // backup needs the list before the write.
        if (files.empty()) files = unique_files(pages);
        std::uint64_t done = 0;
        WriteInputs in{assigns, pages, files, new_targets, changed, transformed};
        return write_targets(in, sources, done, [&](std::uint64_t d, std::uint64_t, const std::string&) { progress.push_back(d); },
                             plan);
    }
    Status run() {
        auto st = write();
        if (!st) {
            // A failed write has not touched the originals yet, so dropping the temporaries is
            // enough. The first error is still the one returned.
            discard_plan(plan);
            return st;
        }
        return commit_plan(plan, pages, changed);
    }
    // For a folder target the name is the full path of the final file, for an archive it is the
    // entry name. The order of the calls is the order in which pages are written.
    void keep(std::size_t source, fs::path target, std::string name) {
        assigns.push_back({std::move(target), name, name, source, {}, 0, {}});
    }
};

// In a reorder one page's new name is another's old one: p002 becomes p000 while p000 becomes
// p002. Writing both under temporary names first keeps each source readable until the commit.
TEST(WriteTargets, FolderReorderSwapsNamesThroughTemporaries) {
    test::TempDir dir;
    auto a = dir / "S/A", b = dir / "S/B";
    test::folder_chapter(a, 3);
    test::folder_chapter(b, 2);
    auto before = snapshot(dir / "S");
    Edit e;
    e.pages = folder_pages(a);
    auto more = folder_pages(b);
    // Sources 0 to 2 are now A's pages and 3 and 4 are B's. Source 3 is never assigned, which is
    // how a page is deleted.
    e.pages.insert(e.pages.end(), more.begin(), more.end());
    // A reversed; B's first page deleted, its second moved into A.
    e.keep(2, a, (a / "p000.jpg").string());
    e.keep(1, a, (a / "p001.jpg").string());
    e.keep(0, a, (a / "p002.jpg").string());
    e.keep(4, a, (a / "p003.jpg").string());
    // B is listed although no page goes to it. That combination puts it in plan.emptied below.
    e.changed = {a, b};
    ASSERT_TRUE(e.write());
    std::vector<std::string> temps;
    // The first of each pair is the temporary file, the second its final name.
    for (const auto& [t, _] : e.plan.folder_swaps) temps.push_back(t.filename().string());
    EXPECT_EQ(temps, (std::vector<std::string>{".kavrel-edit-1.tmp", ".kavrel-edit-2.tmp", ".kavrel-edit-3.tmp",
                                               ".kavrel-edit-4.tmp"}));
    // The flag beside the path tells archives (true) from folders (false).
    EXPECT_EQ(e.plan.emptied, (FileList{{b, false}}));
    EXPECT_EQ(e.progress, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(snapshot(dir / "S"), before);  // nothing moved before the commit
    ASSERT_TRUE(commit_plan(e.plan, e.pages, e.changed));
    auto after = snapshot(dir / "S");
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"A/p000.jpg", before["A/p002.jpg"]},
                                                         {"A/p001.jpg", before["A/p001.jpg"]},
                                                         {"A/p002.jpg", before["A/p000.jpg"]},
                                                         {"A/p003.jpg", before["B/p001.jpg"]}}));
    EXPECT_FALSE(fs::exists(b));  // emptied and nothing else in it
}

TEST(WriteTargets, TwoFoldersShareOneTemporaryCounter) {
    test::TempDir dir;
    auto a = dir / "A", b = dir / "B";
    test::folder_chapter(a, 2);
    test::folder_chapter(b, 2);
    test::write_file(b / "keep.txt", "stays");
    Edit e;
    e.pages = folder_pages(a);
    auto more = folder_pages(b);
    e.pages.insert(e.pages.end(), more.begin(), more.end());
    e.keep(1, a, (a / "p000.jpg").string());
    // Key 1 is the second assignment, added on the next line, and not source page 1. These bytes
    // therefore end up in p001.png, while source 1 is assigned to p000.jpg.
    e.transformed[1] = {1, 2, 3};
    e.keep(0, a, (a / "p001.png").string());
    e.changed = {a, b};
    ASSERT_TRUE(e.run());
    EXPECT_EQ(test::read_file(a / "p001.png"), "\x01\x02\x03");
    EXPECT_FALSE(fs::exists(a / "p001.jpg"));  // rewritten from transformed bytes under a new name
    EXPECT_TRUE(fs::exists(b / "keep.txt"));   // a folder with other files stays
    EXPECT_FALSE(fs::exists(b / "p000.jpg"));

    // Here both folders receive a page. If the numbering started again for each folder, the second
    // temporary would also be number 1.
    test::TempDir dir2;
    auto c = dir2 / "C", d = dir2 / "D";
    test::folder_chapter(c, 1);
    test::folder_chapter(d, 1);
    Edit f;
    f.pages = folder_pages(c);
    f.pages.push_back(folder_pages(d)[0]);
    f.keep(0, c, (c / "p000.jpg").string());
    f.keep(1, d, (d / "p000.jpg").string());
    f.changed = {c, d};
    ASSERT_TRUE(f.write());
    EXPECT_EQ(f.plan.folder_swaps[1].first, d / ".kavrel-edit-2.tmp");
    // This plan is never committed, so its temporaries have to be removed here.
    discard_plan(f.plan);
}

TEST(WriteTargets, ArchiveRewriteKeepsOtherEntriesAndCopiesPagesRaw) {
    test::TempDir dir;
    auto vol = dir / "Vol 1.cbz";
    std::string info = "<ComicInfo>\n  <PageCount>24</PageCount>\n  <Pages>\n    <Page Image=\"0\"/>\n  </Pages>\n</ComicInfo>";
    std::vector<test::ZipItem> items{{"Other/", ""}, {"ComicInfo.xml", info, true}};
    for (const auto& p : test::jpeg_pages(10, "Other")) items.push_back({p.name, p.bytes, true});
    for (const auto& p : test::jpeg_pages(4, "Mine")) items.push_back({p.name, p.bytes, true});
    items.push_back({"notes.txt", "hello"});
    test::write_zip(vol, items);
    auto raw_kept = raw_entry(vol, "Mine/p002.jpg");
    auto raw_other = raw_entry(vol, "Other/p003.jpg");
    Edit e;
    // Just the Mine pages belong to the edit. The remaining entries are not named anywhere in it
    // and must come through by themselves.
    for (auto& p : zip_pages(vol))
        if (p.entry.starts_with("Mine/")) e.pages.push_back(p);
    // Two of the four Mine pages are kept, in swapped order, and the other two are deleted by
    // leaving them out.
    e.keep(2, vol, "Mine/p000.jpg");
    e.keep(0, vol, "Mine/p001.jpg");
    e.changed = {vol};
    ASSERT_TRUE(e.run());
    expect_valid_zip(vol);
    std::vector<std::string> want{"Other/", "ComicInfo.xml"};
    for (const auto& p : test::jpeg_pages(10, "Other")) want.push_back(p.name);
    // Kept entries hold their order and the edited pages follow at the end, so Mine now comes
    // after notes.txt although it stood before it.
    want.insert(want.end(), {"notes.txt", "Mine/p000.jpg", "Mine/p001.jpg"});
    EXPECT_EQ(entry_names(vol), want);
    // The new count is 10 untouched pages of Other plus 2 of Mine. The page list is gone with the
    // line ends after it, and the indent that stood before it now precedes the closing tag.
    EXPECT_EQ(entry_text(vol, "ComicInfo.xml"), "<ComicInfo>\n  <PageCount>12</PageCount>\n  </ComicInfo>");
    EXPECT_EQ(raw_entry(vol, "Other/p003.jpg"), raw_other);
    auto moved = raw_entry(vol, "Mine/p000.jpg");
    // The renamed page is compared from the bar on, leaving the header fields out. Equal stored
    // bytes show that the page was copied without being unpacked and compressed again.
    EXPECT_EQ(moved.substr(moved.find('|')), raw_kept.substr(raw_kept.find('|')));
    EXPECT_FALSE(fs::exists(dir / "Vol 1.cbz.part"));
    std::string zi;
    test::run("zipinfo -v " + test::quoted(vol) + " ComicInfo.xml", &zi);
    // The rewritten ComicInfo.xml is a new entry: it gets the fixed 1980 date and is compressed.
    EXPECT_NE(zi.find("1980 Jan 1 00:00:00"), std::string::npos) << zi;
    EXPECT_NE(zi.find("deflated"), std::string::npos) << zi;
}

TEST(WriteTargets, EmptiedArchivesGoUnlessOtherChaptersRemain) {
    test::TempDir dir;
    auto only = dir / "Only.cbz", shared = dir / "Shared.cbz", keeper = dir / "Keeper.cbz";
    test::cbz_chapter(only, 2, {{"ComicInfo.xml", "<ComicInfo></ComicInfo>"}});
    std::vector<test::ZipItem> items;
    for (const auto& p : test::jpeg_pages(2, "Ch 1")) items.push_back({p.name, p.bytes});
    for (const auto& p : test::jpeg_pages(3, "Ch 2")) items.push_back({p.name, p.bytes});
    test::write_zip(shared, items);
    test::cbz_chapter(keeper, 1);
    Edit e;
    e.pages = zip_pages(only);
    // Ch 2 is left out of the pages on purpose. The writer has to notice by itself that the
    // archive still holds another chapter.
    for (auto& p : zip_pages(shared))
        if (p.entry.starts_with("Ch 1/")) e.pages.push_back(p);
    auto k = zip_pages(keeper);
    e.pages.insert(e.pages.end(), k.begin(), k.end());
    // Every page of Only and of Ch 1 moves into Keeper.
    for (std::size_t i = 0; i < e.pages.size(); ++i) e.keep(i, keeper, fmt::format("{:03}.jpg", i));
    // Sources 0 and 1 are from Only, 2 and 3 from Ch 1 and 4 is Keeper's own page. Two of the
    // listed files lose all the pages given here and the third receives them.
    e.changed = {only, shared, keeper};
    ASSERT_TRUE(e.run());
    // Its ComicInfo.xml does not keep an archive alive once the pages are gone.
    EXPECT_FALSE(fs::exists(only));
    ASSERT_TRUE(fs::exists(shared));
    EXPECT_EQ(entry_names(shared), (std::vector<std::string>{"Ch 2/p000.jpg", "Ch 2/p001.jpg", "Ch 2/p002.jpg"}));
    // 2 pages from Only, 2 from Ch 1 and Keeper's own 1.
    EXPECT_EQ(entry_names(keeper).size(), 5u);
    expect_valid_zip(shared);
    expect_valid_zip(keeper);
}

TEST(WriteTargets, ConversionToCbz) {
    test::TempDir dir;
    auto rar = dir / "a.cbr", zip = dir / "a.zip";
    auto pages = test::jpeg_pages(3);
    test::make_rar(rar, pages);
    test::cbz_chapter(zip, 2);
    Edit e;
    e.pages = rar_pages(rar, 3);
    auto z = zip_pages(zip);
    e.pages.insert(e.pages.end(), z.begin(), z.end());
    // The target is still the old .cbr path. The change to .cbz is made while writing, so callers
    // do not have to work out the new name.
    e.keep(2, rar, "p000.jpg");
    e.keep(0, rar, "p001.jpg");
    e.keep(3, zip, "x.jpg");
    e.changed = {rar, zip};
    ASSERT_TRUE(e.write());
    EXPECT_EQ(e.plan.archive_swaps[0], std::pair(dir / "a.cbz.part", dir / "a.cbz"));
    // a.zip keeps its name, but a temporary built from its stem would also be a.cbz.part. The
    // number keeps the two from writing over each other.
    EXPECT_EQ(e.plan.archive_swaps[1], std::pair(dir / "a.2.cbz.part", zip));  // its own temporary
    ASSERT_TRUE(commit_plan(e.plan, e.pages, e.changed));
    EXPECT_FALSE(fs::exists(rar));
    EXPECT_EQ(entry_names(dir / "a.cbz"), (std::vector<std::string>{"p000.jpg", "p001.jpg"}));
    // The new first page is the RAR's third, with its bytes unchanged.
    EXPECT_EQ(entry_text(dir / "a.cbz", "p000.jpg"), pages[2].bytes);
    EXPECT_EQ(entry_names(zip), std::vector<std::string>{"x.jpg"});
    expect_valid_zip(dir / "a.cbz");
    expect_valid_zip(zip);

    // A CBZ already beside it: refused, nothing changes.
    test::TempDir dir2;
    test::make_rar(dir2 / "Ch 1.cbr", pages);
    // The contents are not a ZIP at all, so the mere presence of a file with that name is enough
    // for the refusal.
    test::write_file(dir2 / "Ch 1.cbz", "taken");
    auto before = snapshot(dir2.path());
    Edit f;
    f.pages = rar_pages(dir2 / "Ch 1.cbr", 3);
    f.keep(0, dir2 / "Ch 1.cbr", "p000.jpg");
    f.changed = {dir2 / "Ch 1.cbr"};
    EXPECT_EQ(f.run().error(), (dir2 / "Ch 1.cbz").string() +
                                   " already exists, so this archive can't be converted to CBZ next to it.");
    // Covers the RAR, the file in the way and any temporary that might be left.
    EXPECT_EQ(snapshot(dir2.path()), before);
}

TEST(WriteTargets, ZipNamedCbrIsCopiedAsZip) {
    test::TempDir dir;
    auto cbr = dir / "Ch 1.cbr";
    test::cbz_chapter(cbr, 3, {{"notes.txt", "kept"}});
    auto raw = raw_entry(cbr, "p001.jpg");
    Edit e;
    // The pages carry ZIP indexes despite the .cbr name, and that makes a raw copy possible. The
    // name still changes to .cbz at the commit.
    e.pages = zip_pages(cbr);
    e.keep(1, cbr, "p001.jpg");
    e.changed = {cbr};
    ASSERT_TRUE(e.run());
    EXPECT_FALSE(fs::exists(cbr));
    EXPECT_EQ(entry_names(dir / "Ch 1.cbz"), (std::vector<std::string>{"notes.txt", "p001.jpg"}));
    // Header fields and stored bytes both match, so the page was not compressed anew.
    EXPECT_EQ(raw_entry(dir / "Ch 1.cbz", "p001.jpg"), raw);
}

TEST(WriteTargets, NewVolumesAndFailedWritesLeaveNoTrace) {
    test::TempDir dir;
    auto src = dir / "S/Ch 1.cbz";
    test::cbz_chapter(src, 3);
    auto before = snapshot(dir / "S");
    Edit e;
    e.pages = zip_pages(src);
    // This becomes source 3, after the three pages of src. The RAR does not exist, so reading the
    // page is bound to fail.
    e.pages.push_back({dir / "S/gone.cbr", "p000.jpg", 1, 0, NOT_ZIP, true});
    // The flag tells which kind to create: false for a folder, true for an archive.
    e.new_targets = {{dir / "S/Vol 2", false}, {dir / "S/Vol 3.cbz", true}};
    e.keep(0, dir / "S/Vol 2", (dir / "S/Vol 2/001.jpg").string());
    e.keep(1, dir / "S/Vol 3.cbz", "001.jpg");
    e.keep(3, dir / "S/Vol 3.cbz", "002.jpg");  // its RAR is missing
    e.changed = {src, dir / "S/Vol 2", dir / "S/Vol 3.cbz"};
    EXPECT_EQ(e.run().error(), "Can't read " + (dir / "S/gone.cbr").string());
    EXPECT_EQ(snapshot(dir / "S"), before);
    // snapshot() lists files alone, so an empty Vol 2 folder left behind would pass it. This walk
    // also sees folders.
    std::vector<std::string> left;
    for (const auto& f : fs::recursive_directory_iterator(dir / "S")) left.push_back(f.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"Ch 1.cbz"});

    // The same edit without the unreadable page, to show that the refusal above came from that
    // page and not from the new volumes.
    Edit ok;
    ok.pages = zip_pages(src);
    ok.new_targets = {{dir / "S/Vol 2", false}, {dir / "S/Vol 3.cbz", true}};
    ok.keep(0, dir / "S/Vol 2", (dir / "S/Vol 2/001.jpg").string());
    ok.keep(1, dir / "S/Vol 3.cbz", "001.jpg");
    ok.keep(2, src, "p002.jpg");
    ok.changed = {src, dir / "S/Vol 2", dir / "S/Vol 3.cbz"};
    ASSERT_TRUE(ok.run());
    EXPECT_EQ(test::read_file(dir / "S/Vol 2/001.jpg"), test::jpeg_page(0));
    EXPECT_EQ(entry_names(dir / "S/Vol 3.cbz"), std::vector<std::string>{"001.jpg"});
    // Pages 0 and 1 moved to the new volumes, so the source archive is rewritten with the one page
    // that stayed.
    EXPECT_EQ(entry_names(src), std::vector<std::string>{"p002.jpg"});
}

TEST(CommitPlan, AFailedRenameAsksForUndo) {
    test::TempDir dir;
    auto cbz = dir / "a.cbz";
    test::cbz_chapter(cbz, 2);
    Edit e;
    e.pages = zip_pages(cbz);
    e.keep(0, cbz, "p000.jpg");
    e.changed = {cbz};
    ASSERT_TRUE(e.write());
    // The change is made between write and commit, when the new archive is ready as a temporary. A
    // file can't be renamed over a folder, so the swap fails.
    fs::remove(cbz);
    test::write_file(cbz / "blocker", "x");  // a non-empty folder where the archive was
    auto st = commit_plan(e.plan, e.pages, e.changed);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().ends_with(" — use Undo to restore the original pages.")) << st.error();
}


// The crash test: a child process rewrites a 200-page CBZ (one page deleted) and a folder chapter
// (reversed, one page deleted) after taking its backup, and is killed at varying moments.
struct CrashLibrary {
    fs::path root;
    fs::path cbz() const { return root / "S/Vol 1.cbz"; }
    fs::path folder() const { return root / "S/Ch 9"; }
    // Made once, then copied back byte for byte before each run.
    void make() const {
        fs::remove_all(root / "S");
        // Backups of an earlier run would otherwise be taken for those of the next one.
        fs::remove_all(root / "cache");
        if (fs::exists(root / "S.orig")) {
            fs::copy(root / "S.orig", root / "S", fs::copy_options::recursive);
            return;
        }
        std::vector<test::ZipItem> items;
        // Letters repeat after 26 pages, so the page number is added at the end to keep all
        // contents different. Mixed-up pages would otherwise go unnoticed.
        for (int i = 0; i < 200; ++i) items.push_back({fmt::format("{:03}.jpg", i), std::string(20000, char('a' + i % 26)) + std::to_string(i)});
        test::write_zip(cbz(), items);
        for (int i = 0; i < 12; ++i) test::write_file(folder() / fmt::format("{:03}.jpg", i), std::string(50000, char('A' + i)));
        fs::copy(root / "S", root / "S.orig", fs::copy_options::recursive);
    }
};

void crash_child_edit(const fs::path& root) {
    CrashLibrary lib{root};
    // Sets where backups go, so it has to run before backup(). The parent looks for them under the
    // same cache folder.
    init(root / "cache");
    Edit e;
    e.pages = zip_pages(lib.cbz());
    auto f = folder_pages(lib.folder());
    e.pages.insert(e.pages.end(), f.begin(), f.end());
    // Sources 0 to 199 are the archive's pages, and the folder's pages start at 200.
    for (std::size_t i = 0; i < 200; ++i)
        if (i != 100) e.keep(i, lib.cbz(), e.pages[i].entry);
    // Runs through the folder backwards. With 12 files, k = 1 takes source 211 as 000.jpg and k =
    // 11 takes source 201 as 010.jpg. Source 200, the old first page, is left out and so deleted.
    for (std::size_t k = 1; k < f.size(); ++k)
        e.keep(200 + f.size() - k, lib.folder(), (lib.folder() / fmt::format("{:03}.jpg", k - 1)).string());
    e.changed = {lib.cbz(), lib.folder()};
    e.files = unique_files(e.pages);
    // Tells the parent that the preparation is done. It stands before the backup so that kills can
    // land in the backup, the write or the commit.
    test::write_file(root / "started", "");
    // The backup has to be complete before the first write, since after a kill it is the one place
    // where the originals are sure to be found.
    auto id = backup(e.files, e.changed, {}, {});
    // _Exit ends the process at once, without destructors or a test report. The parent sees the
    // code alone: 2 for a failed backup, 3 for a failed write or commit.
    if (!id) std::_Exit(2);
    if (!e.write() || !commit_plan(e.plan, e.pages, e.changed)) std::_Exit(3);
    std::_Exit(0);
}

TEST(CrashChild, RewriteForTheKillTest) {
    const char* root = std::getenv("KAVREL_EDIT_CRASH_ROOT");
    // In an ordinary run the variable is not set and the test is skipped. spawn_child() sets it
    // and selects this test by name.
    if (!root) GTEST_SKIP() << "run by RewriteSurvivesKill";
    crash_child_edit(root);
}

pid_t spawn_child(const fs::path& root) {
    std::string filter = "--gtest_filter=CrashChild.RewriteForTheKillTest";
    std::string env_root = "KAVREL_EDIT_CRASH_ROOT=" + root.string();
    // The link leads to the running test program, so the child is another copy of the same binary.
    // The text is kept in an array because argv takes pointers to non-const characters.
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    // The child gets this one variable and nothing of the parent's environment.
    char* envp[] = {env_root.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp), 0);
    return pid;
}

TEST(CrashSafety, RewriteSurvivesKill) {
    test::TempDir dir;
    CrashLibrary lib{dir.path()};
    lib.make();
    auto old_cbz = test::read_file(lib.cbz());
    auto old_folder = snapshot(lib.folder());
    auto wait_started = [&] {
        // The limit keeps a child that never starts from hanging the test. The wait simply ends
        // then, and the later checks decide.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(dir / "started") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    // The finished edit, for comparison, and how long it takes: the kills are spread over that.
    pid_t pid = spawn_child(dir.path());
    int status = 0;
    wait_started();
    // The clock starts after the marker appears, so the start of the program is not part of the
    // measured time.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A marker left over would let the next wait return before its child has started.
    fs::remove(dir / "started");
    // Each later run is compared with these bytes, so the rewrite has to give an identical archive
    // each time.
    auto new_cbz = test::read_file(lib.cbz());
    auto new_folder = snapshot(lib.folder());
    ASSERT_NE(new_cbz, old_cbz);
    expect_valid_zip(lib.cbz());

    for (int step = 0; step <= 16; ++step) {
        // Step 0 kills at once, step 15 after the full measured time and step 16 a little later.
        // If the edit took 150,000 µs, the kills are 10,000 µs apart and the last comes at 160,000
        // µs.
        auto delay_us = took * step / 15;
        SCOPED_TRACE(delay_us);
        lib.make();
        fs::remove(dir / "started");
        pid = spawn_child(dir.path());
        wait_started();
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        // SIGKILL can't be caught, so no cleanup code of the child runs.
        kill(pid, SIGKILL);
        // Waits until the child is really gone, so nothing changes on disk during the checks. It
        // also works if the child had already finished before the kill.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        auto cbz = test::read_file(lib.cbz());
        // The archive is replaced by a rename, so it is either whole and old or whole and new, and
        // never half written.
        EXPECT_TRUE(cbz == old_cbz || cbz == new_cbz);
        auto folder = snapshot(lib.folder());
        // A backup with its record holds the originals; without one, nothing was touched yet.
        std::optional<fs::path> backup_folder;
        if (fs::exists(dir / "cache/page-edits"))
            for (const auto& e : fs::directory_iterator(dir / "cache/page-edits"))
                if (fs::exists(e.path() / "manifest.json")) backup_folder = e.path();
        if (backup_folder) {
            // The backup numbers its items in the order of the file list: the archive was first
            // among the pages, the folder second.
            EXPECT_TRUE(test::read_file(*backup_folder / "0") == old_cbz);
            EXPECT_TRUE(snapshot(*backup_folder / "1") == old_folder);
            EXPECT_TRUE(read_manifest(*backup_folder));
        } else {
            EXPECT_TRUE(cbz == old_cbz);
            EXPECT_TRUE(folder == old_folder);
        }
        // A kill between write and commit can leave temporaries in the folder. They are left out
        // before the comparison.
        std::map<std::string, std::string> visible;
        for (const auto& [name, bytes] : folder)
            if (!name.starts_with(".kavrel-edit-")) visible[name] = bytes;
        // The folder is committed before the archive.
        if (cbz == new_cbz) {
            // The reverse is not required: a kill between the two commits leaves the folder new
            // and the archive old, and the backup covers that state.
            EXPECT_TRUE(visible == new_folder);
        }
    }
}

}  // namespace
}  // namespace kavrel
