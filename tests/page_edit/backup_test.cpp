// Backups, pruning and the manifest; each case in a process of its own, since the page-edit
// folder is set once per process.
#include <gtest/gtest.h>

#include "page_edit/backup.h"
#include "page_edit/edit_fixture.h"
#include "page_edit/page_edit.h"
#include "page_edit/write_plan.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using namespace page_edit;

// Runs a test body in a death-test child and reports its result through the exit code. The
// threadsafe style starts the test binary afresh, so the child sees the page-edit folder and the
// clock unset. Assertions that fail in the child are not seen by the parent, so HasFailure turns
// them into exit code 1. An ASSERT only leaves the body, and the exit line still runs after it.
// The body has returned by then, so its TempDir is destroyed before exit, which would skip the
// locals. The empty pattern accepts whatever the child printed.
void in_own_process(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// No init is called, so each call must answer NOT_READY rather than use an unset folder. The id
// "12" is made of digits, so the error can't come from the check of the id.
TEST(Backup, NotReadyBeforeInit) {
    in_own_process([] {
        EXPECT_EQ(backup({}, {}, {}, {}).error(), NOT_READY);
        EXPECT_EQ(backup_dir("12").error(), NOT_READY);
        EXPECT_EQ(root().error(), NOT_READY);
    });
}

// Positions count over the whole file list, not over the changed files. A.cbz at 0 is unchanged
// and gets no copy, S/B at 1 becomes the folder "1" and C.cbr at 2 becomes the file "2".
TEST(Backup, CopiesOnlyChangedFilesNamedByPosition) {
    in_own_process([] {
        test::TempDir dir;
        init(dir / "cache");
        // The clock supplies the backup's id, so a fixed one makes the folder name predictable.
        set_clock([] { return std::uint64_t(1000); });
        test::cbz_chapter(dir / "S/A.cbz", 1);
        test::folder_chapter(dir / "S/B", 2);
        // A folder chapter's backup holds its images only, so this file must not show up in the
        // copy.
        test::write_file(dir / "S/B/notes.txt", "not an image");
        test::make_rar(dir / "S/C.cbr", test::jpeg_pages(1));
        FileList files{{dir / "S/A.cbz", true}, {dir / "S/B", false}, {dir / "S/C.cbr", true}};
        PathSet changed{dir / "S/B", dir / "S/C.cbr"};
        Manifest m;
        m.title = "Edit";
        // The third argument names files the edit will create. Vol 2.cbz doesn't exist yet, so it
        // has nothing to copy: its entry says created, with an empty backup path.
        auto id = backup(files, changed, {{dir / "S/Vol 2.cbz", true}}, m);
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(*id, "1000");
        auto folder = dir / "cache/page-edits/1000";
        EXPECT_FALSE(fs::exists(folder / "0"));
        EXPECT_EQ(test::read_file(folder / "1/p001.jpg"), test::read_file(dir / "S/B/p001.jpg"));
        EXPECT_FALSE(fs::exists(folder / "1/notes.txt"));
        EXPECT_EQ(test::read_file(folder / "2"), test::read_file(dir / "S/C.cbr"));
        auto text = test::read_file(folder / "manifest.json");
        // The whole text is compared, so key order and spacing are part of the format. Doubled
        // braces are literal ones for fmt, {0} is the test folder and {1} the backup folder. The
        // RAR's replaced_by names the .cbz its edit will produce. The top-level created stays 0
        // although the clock says 1000: it comes from the Manifest passed in.
        EXPECT_EQ(text, fmt::format(
                            R"({{"title":"Edit","series_path":"","created":0,"kept":0,"deleted":0,"entries":[)"
                            R"({{"original":"{0}/S/B","zip":false,"replaced_by":null,"created":false,"backup":"{1}/1"}},)"
                            R"({{"original":"{0}/S/C.cbr","zip":true,"replaced_by":"{0}/S/C.cbz","created":false,"backup":"{1}/2"}},)"
                            R"({{"original":"{0}/S/Vol 2.cbz","zip":true,"replaced_by":null,"created":true,"backup":""}}],)"
                            R"("unremap":[],"unchapter_map":[]}})",
                            dir.path().string(), folder.string()));
        EXPECT_FALSE(fs::exists(folder / "manifest.json.tmp"));  // written beside, then renamed
        // Reading the manifest and writing it again must give the same text, or a field was lost
        // on the way.
        auto back = read_manifest(folder);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->entries.size(), 3u);
        EXPECT_EQ(manifest_json(*back), text);

        // Same millisecond: the next id.
        EXPECT_EQ(backup(files, changed, {}, {}).value(), "1001");
        // A copy that fails removes its folder again.
        auto bad = backup({{dir / "S/missing.cbz", true}}, {dir / "S/missing.cbz"}, {}, {});
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().starts_with("Backup failed: ")) << bad.error();
        // With 1000 and 1001 taken, 1002 is the id the failed call would have used.
        EXPECT_FALSE(fs::exists(dir / "cache/page-edits/1002"));
    });
}

TEST(Backup, PrunesToFiveAndKeepsTheNewestEvenAfterTheClockWentBack) {
    in_own_process([] {
        test::TempDir dir;
        init(dir / "cache");
        std::uint64_t now = 5000;
        // Captured by reference, so each later change to now moves the clock.
        set_clock([&] { return now; });
        // Six backups get the ids 5000 to 5050. The sixth exceeds the limit of five, and 5000, the
        // oldest, goes.
        for (int i = 0; i < 6; ++i, now += 10) ASSERT_TRUE(backup({}, {}, {}, {}));
        auto ids = [&] {
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(dir / "cache/page-edits")) names.insert(e.path().filename());
            return names;
        };
        EXPECT_EQ(ids(), (std::set<std::string>{"5010", "5020", "5030", "5040", "5050"}));
        // The stored epoch lies among the backup folders, and pruning must leave it there.
        test::write_file(dir / "cache/page-edits/epoch", "1");
        now = 10;  // the clock went back
        // By number alone, 10 would be the oldest and the first to be pruned, and the edit just
        // made could not be undone. The new backup is kept and 5010 goes instead.
        ASSERT_EQ(backup({}, {}, {}, {}).value(), "10");
        EXPECT_EQ(ids(), (std::set<std::string>{"10", "5020", "5030", "5040", "5050", "epoch"}));
    });
}

// The id becomes part of a path, so signs, letters and digits outside ASCII are refused. A good id
// is used as written: 0042 keeps its zeros, and the folder need not exist.
TEST(BackupDir, OnlyAsciiDigits) {
    in_own_process([] {
        test::TempDir dir;
        init(dir / "cache");
        for (std::string bad : {"", "12a", "+5", "-5", "\u0663\u0664"}) EXPECT_EQ(backup_dir(bad).error(), "Nothing to undo") << bad;
        EXPECT_EQ(backup_dir("0042").value(), dir / "cache/page-edits/0042");
    });
}

// read_manifest takes the folder directly and needs no init, so this case can run in the shared
// process.
TEST(ReadManifest, FormsAndErrors) {
    test::TempDir dir;
    // Leaves out replaced_by and created, which are optional in an entry.
    const std::string entry = R"({"original":"/a","zip":true,"backup":"/b/0"})";
    struct Case {
        std::string text;
        bool readable;
        // Compared only when the text is readable.
        std::size_t entries = 0;
    } cases[] = {
        {R"({"title":"t","entries":[)" + entry + "]}", true, 1},  // no unremap: empty
        {R"({"title":"t"})", false},                             // no entries
        {"[" + entry + "," + entry + "]", true, 2},               // the bare array form
        {R"({"title":"t","title":"u","entries":[]})", false},     // a key given twice
        {R"({"entries":[{"original":"/a","zip":true,"zip":false,"backup":""}]})", false},
        {R"({"entries":[{"original":"/a","backup":""}]})", false},  // zip missing
        {R"({"entries":[],"other":{"x":1,"x":2}})", true, 0},     // unknown keys are ignored
        {R"({"entries":[],"created":"soon"})", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "m/manifest.json", c.text);
        auto m = read_manifest(dir / "m");
        EXPECT_EQ(bool(m), c.readable) << c.text;
        if (m) {
            EXPECT_EQ(m->entries.size(), c.entries) << c.text;
        }
    }
    // The bare array has no place for a title or a time, so these fall back to empty and 0, as an
    // entry's missing keys do to nullopt and false.
    test::write_file(dir / "m/manifest.json", "[" + entry + "]");
    auto m = read_manifest(dir / "m").value();
    EXPECT_EQ(m.title, "");
    EXPECT_EQ(m.created, 0u);
    EXPECT_EQ(m.entries[0].replaced_by, std::nullopt);
    EXPECT_FALSE(m.entries[0].created);
    EXPECT_FALSE(read_manifest(dir / "none"));
}

// The new epoch is the clock's time if that is larger than the last value, else the last value
// plus one. So 0 becomes 7000, the same millisecond gives 7001, and a clock at 10 gives 7002.
TEST(BumpEpoch, NeverRepeatsAValue) {
    in_own_process([] {
        set_clock([] { return std::uint64_t(7000); });
        EDIT_EPOCH.store(0);
        bump_epoch();
        EXPECT_EQ(EDIT_EPOCH.load(), 7000u);
        bump_epoch();  // same millisecond
        EXPECT_EQ(EDIT_EPOCH.load(), 7001u);
        set_clock([] { return std::uint64_t(10); });  // set back
        bump_epoch();
        EXPECT_EQ(EDIT_EPOCH.load(), 7002u);
    });
}

// The backup is taken while the temporaries are written; a failure of either leaves neither.
TEST(BackupAndWrite, BothOrNeither) {
    in_own_process([] {
        test::TempDir dir;
        init(dir / "cache");
        auto cbz = dir / "S/A.cbz";
        test::cbz_chapter(cbz, 3);
        const auto original = test::read_file(cbz);
        // An empty path means that this failure is left out. With both set, the backup's error is
        // the one reported.
        struct Case {
            fs::path missing_source;  // a page whose file is gone: the write fails
            fs::path missing_backup;  // a changed file that is gone: the backup fails
            std::string error_start;
        } cases[] = {
            {{}, {}, ""},
            {dir / "S/gone.cbr", {}, "Can't read "},
            {{}, dir / "S/gone.cbz", "Backup failed: "},
            {dir / "S/gone.cbr", dir / "S/gone.cbz", "Backup failed: "},
        };
        // The cases share one folder and depend on their order: the first succeeds and leaves the
        // single backup which the later ones count.
        for (const auto& c : cases) {
            std::vector<UnitPage> pages;
            for (std::uint64_t i = 0; i < 3; ++i)
                pages.push_back({cbz, "p00" + std::to_string(i) + ".jpg", 0, i, i, true});
            // This source is in neither files nor changed, so the backup never touches it and only
            // the write can fail on it.
            if (!c.missing_source.empty()) pages.push_back({c.missing_source, "p.jpg", 1, 0, NOT_ZIP, true});
            // Of the three pages only p002.jpg is assigned, so the other two are dropped.
            std::vector<Assign> assigns{{cbz, "p002.jpg", "p002.jpg", 2, {}, 0, {}}};
            if (!c.missing_source.empty()) assigns.push_back({cbz, "p.jpg", "p.jpg", 3, {}, 0, {}});
            FileList files{{cbz, true}}, none;
            // Has to be in both files and changed, since a file that isn't changed would not be
            // copied and could not fail.
            if (!c.missing_backup.empty()) files.push_back({c.missing_backup, true});
            PathSet changed{cbz};
            if (!c.missing_backup.empty()) changed.insert(c.missing_backup);
            std::map<std::size_t, std::vector<std::uint8_t>> transformed;
            Sources sources;
            WritePlan plan;
            std::uint64_t done = 0;
            WriteInputs in{assigns, pages, files, none, changed, transformed};
            std::lock_guard held(edit_lock());  // as an edit command holds it
            auto id = backup_and_write(in, {}, sources, done, {}, plan);
            if (c.error_start.empty()) {
                ASSERT_TRUE(id) << id.error();
                // The zip is first in files, so its copy is named "0".
                EXPECT_EQ(test::read_file(dir / "cache/page-edits" / *id / "0"), original);
                ASSERT_TRUE(commit_plan(plan, pages, changed));
                auto za = archive::ZipArchive::open(cbz).value();
                EXPECT_EQ(za.entry_count(), 1u);
                EXPECT_EQ(*za.name(0), "p002.jpg");
                test::cbz_chapter(cbz, 3);  // back as it was for the next case
                continue;
            }
            ASSERT_FALSE(id);
            EXPECT_TRUE(id.error().starts_with(c.error_start)) << id.error();
            EXPECT_EQ(test::read_file(cbz), original);
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(dir / "S")) left.push_back(e.path().filename());
            EXPECT_EQ(left, std::vector<std::string>{"A.cbz"});  // no temporary either
            std::vector<std::string> backups;
            // Counts directories only, since a plain file such as the epoch may lie beside the
            // backups.
            for (const auto& e : fs::directory_iterator(dir / "cache/page-edits"))
                if (e.is_directory()) backups.push_back(e.path().filename());
            EXPECT_EQ(backups.size(), 1u);  // only the one of the successful case
        }
    });
}

}  // namespace
}  // namespace kavrel
