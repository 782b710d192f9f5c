// Deleting picked duplicate pages and previewing one, through the test host: only pages of the
// last scan are touched; archives are rewritten with raw copies and replaced in one rename.
#include <signal.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "optimize/dedup_fixtures.h"
#include "reader/page_fixtures.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::rows_png;
using test::TempDir;
using test::TesthostProcess;
using test::write_file;

// Builds one selection. For a page in an archive, entry is the name inside it; for a loose page,
// the tests that delete pass an empty chapter and the full file path as entry.
Json sel(const fs::path& chapter, const std::string& entry, bool in_archive) {
    return {{"chapterPath", chapter.string()}, {"entry", entry}, {"inArchive", in_archive}};
}

// Sends the selections in one call and returns the parsed result, for calls expected to succeed.
Json remove(const TesthostProcess& host, const std::vector<Json>& selections) {
    return test::ok_json(host.call("delete_duplicate_pages", Json{{"selections", Json(selections)}}.dump()));
}

// Returns the names in the order cbz_entries yields them, so comparisons also check that the order
// is kept.
std::vector<std::string> names_in(const fs::path& zip) {
    std::vector<std::string> out;
    for (auto& [name, data] : test::cbz_entries(zip)) out.push_back(name);
    return out;
}

// zipinfo -v's lines for one entry that a raw copy must keep.
std::string entry_facts(const fs::path& zip, const std::string& entry) {
    std::string info;
    test::run("zipinfo -v '" + zip.string() + "' '" + entry + "'", &info);
    std::string out;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);)
        for (const char* key : {"compression method:", "32-bit CRC value", "file last modified on (DOS date/time)", "compressed size:",
                                "uncompressed size:"})
            if (line.find(key) != std::string::npos) out += line + "\n";
    return out;
}

// Two archives that share two pages, which gives two duplicate groups, and a first archive that
// also holds entries no deletion may touch. The directory is declared first because the paths
// after it are built from it.
struct Series {
    TempDir dir;
    fs::path s = dir / "Series";
    fs::path cbz = s / "Ch 1.cbz";
    Series() {
        const std::string a = rows_png(1), b = rows_png(6);
        test::write_cbz(cbz, {{"001.png", a}, {"ComicInfo.xml", "<ComicInfo/>"}, {"002.png", b}, {"keep.png", rows_png(3)}});
        test::write_cbz(s / "Ch 2.cbz", {{"001.png", a}, {"002.png", b}});
        // An entry with a date of its own, which a raw copy keeps.
        write_file(s / "old.txt", "notes");
        // The file is given an old date before it is zipped, so a rewrite that stamped entries
        // with the current time would show up in the facts.
        test::run("cd '" + s.string() + "' && touch -d '2011-05-06 07:08:10' old.txt && zip -q '" + cbz.string() +
                  "' old.txt && rm old.txt");
    }
};

TEST(DedupDelete, ArchivesRewrittenOnceWithRawCopies) {
    Series t;
    TesthostProcess host;
    Json r = test::scan(host, t.s, true, false);
    ASSERT_EQ(r["groups"].size(), 2u);
    auto facts = [&] { return entry_facts(t.cbz, "ComicInfo.xml") + entry_facts(t.cbz, "keep.png") + entry_facts(t.cbz, "old.txt"); };
    const std::string before = facts();
    // Proves that zipinfo's lines were really picked up; otherwise two empty strings would compare
    // equal further down.
    ASSERT_NE(before.find("2011 May 6 07:08:10"), std::string::npos) << before;
    // A leftover temporary under the name the rewrite uses must neither stop it nor survive it.
    write_file(t.s / "Ch 1.cbz.part", "stale");

    // The first page is picked twice but counted once: three selections give two deletions, one
    // rewrite and nothing skipped.
    Json d = remove(host, {sel(t.cbz, "001.png", true), sel(t.cbz, "002.png", true), sel(t.cbz, "001.png", true)});
    EXPECT_EQ(d, (Json{{"deleted", 2}, {"repacked_archives", 1}, {"skipped", 0}, {"warnings", Json::array()}}));
    EXPECT_EQ(names_in(t.cbz), (std::vector<std::string>{"ComicInfo.xml", "keep.png", "old.txt"}));
    // Equal CRCs, sizes, methods and dates show that the kept entries were carried over unchanged.
    EXPECT_EQ(facts(), before);
    std::string out;
    EXPECT_EQ(test::run("unzip -t '" + t.cbz.string() + "'", &out), 0) << out;
    EXPECT_FALSE(fs::exists(t.s / "Ch 1.cbz.part"));

    // Deleted pages leave the scan's pages; the other archive's copies are still its pages.
    d = remove(host, {sel(t.cbz, "001.png", true), sel(t.s / "Ch 2.cbz", "001.png", true),
                      sel(t.s / "Ch 2.cbz", "002.png", true)});
    // Three picks, two deletions: the page already deleted from Ch 1 only yields a warning, and
    // both pages of Ch 2 go.
    EXPECT_EQ(d["deleted"], 2);
    EXPECT_EQ(d["repacked_archives"], 1);
    EXPECT_EQ(d["warnings"], (Json{"Could not update Ch 1.cbz: not a page of the last duplicate scan"}));
    EXPECT_EQ(names_in(t.s / "Ch 2.cbz"), std::vector<std::string>{});  // all its pages picked: an empty ZIP
    EXPECT_EQ(test::run("zipinfo '" + (t.s / "Ch 2.cbz").string() + "' >/dev/null 2>&1"), 1);  // empty, still a ZIP
    // An empty selection is a success with zero counts, not an error.
    EXPECT_EQ(remove(host, {}),
              (Json{{"deleted", 0}, {"repacked_archives", 0}, {"skipped", 0}, {"warnings", Json::array()}}));
}

TEST(DedupDelete, LooseFilesInPathOrderAndTheirWarnings) {
    TempDir dir;
    fs::path s = dir / "Series";
    for (const char* c : {"Ch 1", "Ch 2", "Ch 3"}) write_file(s / c / "dup.png", rows_png(2));
    write_file(s / "Ch 1" / "unique.png", rows_png(5));
    write_file(dir / "Elsewhere" / "dup.png", rows_png(2));
    TesthostProcess host;
    ASSERT_EQ(test::scan(host, s, true, false)["groups"].size(), 1u);
    fs::remove(s / "Ch 3" / "dup.png");  // gone since the scan

    // Of the five picks, one file is deleted. The repeated one is not reported, the missing one
    // fails at the file system, and the last two are refused because the scan did not list them as
    // duplicates.
    Json d = remove(host, {sel("", (s / "Ch 2" / "dup.png").string(), false),
                           sel("", (s / "Ch 3" / "dup.png").string(), false),
                           sel("", (s / "Ch 2" / "dup.png").string(), false),
                           sel("", (dir / "Elsewhere" / "dup.png").string(), false),
                           sel("", (s / "Ch 1" / "unique.png").string(), false)});
    EXPECT_EQ(d["deleted"], 1);
    EXPECT_EQ(d["repacked_archives"], 0);
    // Warnings follow path order, not the order of the picks: Elsewhere sorts before Series, and
    // Ch 1 before Ch 3, although Ch 3 was picked first.
    EXPECT_EQ(d["warnings"],
              (Json{"Could not delete " + (dir / "Elsewhere" / "dup.png").string() +
                        ": not a page of the last duplicate scan",
                    "Could not delete " + (s / "Ch 1" / "unique.png").string() +
                        ": not a page of the last duplicate scan",
                    "Could not delete " + (s / "Ch 3" / "dup.png").string() + ": No such file or directory (os error 2)"}));
    EXPECT_FALSE(fs::exists(s / "Ch 2" / "dup.png"));
    EXPECT_TRUE(fs::exists(s / "Ch 1" / "dup.png"));
    // The bytes equal those of a duplicate, but the file lies outside the scanned series, so
    // matching content is not enough to allow deletion.
    EXPECT_TRUE(fs::exists(dir / "Elsewhere" / "dup.png"));
    EXPECT_TRUE(fs::exists(s / "Ch 1" / "unique.png"));
    // A deleted page is no page of the scan any more.
    d = remove(host, {sel("", (s / "Ch 2" / "dup.png").string(), false)});
    EXPECT_EQ(d["warnings"][0], "Could not delete " + (s / "Ch 2" / "dup.png").string() +
                                    ": not a page of the last duplicate scan");
    // Selections as arrays, and a malformed one.
    d = remove(host, {Json{"", (s / "Ch 1" / "dup.png").string(), false}});
    // A selection may also be an array in the order chapter, entry, archive flag. Ch 1's copy is
    // still a page of the scan although its twins are gone, so nothing here keeps a last copy
    // back.
    EXPECT_EQ(d["deleted"], 1);
    auto bad = host.call("delete_duplicate_pages", R"({"selections":[{"entry":"x","inArchive":false}]})");
    EXPECT_EQ(bad.body, "invalid args `selections` for command `delete_duplicate_pages`: missing field `chapterPath`");
    bad = host.call("delete_duplicate_pages", R"({"selections":[["a","b"]]})");
    EXPECT_EQ(bad.body,
              "invalid args `selections` for command `delete_duplicate_pages`: invalid length 2, expected struct "
              "PageSel with 3 elements");
}

TEST(DedupDelete, RefusedOrFailingArchivesStayAsTheyWere) {
    Series t;
    fs::path rar = t.s / "Ch 3.cbr";
    // The first page matches one in the ZIP archives, so the refusal below is not for want of a
    // twin.
    test::make_rar(rar, {{"001.png", rows_png(1)}, {"009.png", rows_png(4)}});
    fs::path other = t.dir / "Other.cbz";
    test::write_cbz(other, {{"001.png", rows_png(1)}});
    TesthostProcess host;
    Json r = test::scan(host, t.s, true, false);
    ASSERT_FALSE(r["groups"].empty());
    // A picked name that left the archive since the scan: passed over, the archive still rewritten.
    ASSERT_EQ(test::run("zip -q -d '" + (t.s / "Ch 2.cbz").string() + "' 002.png"), 0);
    // Taken after the entry was removed with zip, so the digests describe the state just before
    // the call.
    auto digests = test::tree_digest(t.dir.path());

    // Three picks are refused for different reasons: a page in a RAR archive, a page without a
    // duplicate, and an archive outside the series. The fourth passes the check against the scan,
    // but its entry is gone.
    Json d = remove(host, {sel(rar, "001.png", true), sel(t.cbz, "keep.png", true), sel(other, "001.png", true),
                           sel(t.s / "Ch 2.cbz", "002.png", true)});
    // Rewrites and deletions are counted apart: Ch 2 is rewritten once although none of its
    // entries was left to remove.
    EXPECT_EQ(d["deleted"], 0);
    EXPECT_EQ(d["repacked_archives"], 1);
    EXPECT_EQ(d["warnings"].size(), 3u) << d.dump();
    for (const char* name : {"Ch 1.cbz", "Ch 3.cbr", "Other.cbz"})
        EXPECT_NE(d["warnings"].dump().find(std::string("Could not update ") + name +
                                            ": not a page of the last duplicate scan"),
                  std::string::npos)
            << name << d.dump();
    auto after = test::tree_digest(t.dir.path());
    for (const auto& file : {"Series/Ch 1.cbz", "Series/Ch 3.cbr", "Other.cbz"}) EXPECT_EQ(after[file], digests[file]);
    EXPECT_EQ(names_in(t.s / "Ch 2.cbz"), std::vector<std::string>{"001.png"});

    // An archive that no longer opens: a warning with the reader's text, no temporary left.
    write_file(t.cbz, "not a zip any more");
    // This page is still known from the scan, so the request gets past that check and fails on
    // opening the archive.
    d = remove(host, {sel(t.cbz, "002.png", true)});
    ASSERT_EQ(d["warnings"].size(), 1u);
    EXPECT_TRUE(d["warnings"][0].get<std::string>().starts_with("Could not update Ch 1.cbz: ")) << d.dump();
    EXPECT_EQ(d["repacked_archives"], 0);
    EXPECT_EQ(test::read_file(t.cbz), "not a zip any more");
    EXPECT_FALSE(fs::exists(t.s / "Ch 1.cbz.part"));
}

// A preview is granted for pages of the last scan, including pages in archives that deletion
// refuses.
TEST(DedupPreview, MediaTypesAndRefusals) {
    TempDir dir;
    fs::path s = dir / "Series";
    const std::string page = rows_png(2);
    // Both entries hold the same PNG bytes. The .jpg one is nevertheless announced as image/jpeg
    // below, so the media type follows the extension, whatever its case, and not the content.
    test::write_cbz(s / "Ch 1.cbz", {{"A.PNG", page}, {"b.jpg", page}});
    test::write_cbz(s / "Ch 2.cbz", {{"A.PNG", page}});
    // An archive of zero bytes must not make the scan fail.
    write_file(s / "Ch 3.cbz", "");
    // Read-only chapters: their pages are shown, though they cannot be deleted.
    test::make_7z(s / "Ch 4.7z", {{"sub/A.PNG", page}});
    test::make_rar(s / "Ch 5.cbr", {{"A.PNG", page}});
    test::write_cbz(s / "Ch 6.cbr", {{"A.PNG", page}});  // a ZIP under a RAR name
    TesthostProcess host;
    // The copies are identical, so they form a single group across the archive formats.
    ASSERT_EQ(test::scan(host, s, true, false)["groups"].size(), 1u);
    auto preview = [&](const fs::path& chapter, const std::string& entry, bool in_archive) {
        return host.call("dedup_page_image", sel(chapter, entry, in_archive).dump());
    };
    std::string b64 = base64_encode(page);
    const std::pair<fs::path, std::string> shown[] = {
        {s / "Ch 1.cbz", "A.PNG"}, {s / "Ch 4.7z", "sub/A.PNG"}, {s / "Ch 5.cbr", "A.PNG"}, {s / "Ch 6.cbr", "A.PNG"}};
    for (const auto& [chapter, entry] : shown) {
        auto a = preview(chapter, entry, true);
        // The answer is a JSON string, hence the quotes around the data URL.
        EXPECT_EQ(a.body, "\"data:image/png;base64," + b64 + "\"") << chapter;
    }
    auto a = preview(s / "Ch 1.cbz", "b.jpg", true);
    EXPECT_EQ(a.body, "\"data:image/jpeg;base64," + b64 + "\"");
    struct Refused {
        fs::path chapter;
        std::string entry;
        bool in_archive;
    } refused[] = {{s / "Ch 1.cbz", "missing.png", true}, {s / "Ch 1.cbz", "A.PNG", false}, {"", "/etc/passwd", false}};
    // An unknown entry, a known name with the wrong archive flag and a file that was never scanned
    // get the same message, which starts with the entry as it was sent.
    for (const auto& r : refused) {
        a = preview(r.chapter, r.entry, r.in_archive);
        EXPECT_NE(a.status, 200);
        EXPECT_EQ(a.body, r.entry + ": not a page of the last duplicate scan");
    }
}

// A large archive rewritten while the host is killed: the archive is the old one byte for byte,
// or the complete new one.
TEST(DedupDelete, KilledMidRewriteLeavesTheOldOrTheNewArchive) {
    TempDir dir;
    fs::path s = dir / "Series";
    fs::path cbz = s / "Ch 1.cbz";
    fs::create_directories(s);
    // The fixed seed gives the same bytes on each run, and random bytes hardly compress, so the
    // archive stays large.
    std::mt19937 rng(7);
    // 4 MiB per page; with 61 pages the archive reaches about 244 MiB, which keeps the rewrite
    // busy long enough to be interrupted.
    std::string noise(4 << 20, '\0');
    for (auto& ch : noise) ch = char(rng());
    {
        int fd = ::open(cbz.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        archive::ZipWriter w(fd);
        auto bytes = [](const std::string& x) {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(x.data()), x.size());
        };
        // The first byte is all that tells the pages apart. It is 0 here, 1 to 59 in the loop and
        // 0 again for the last page, so exactly one pair is identical.
        noise[0] = char(0);
        ASSERT_TRUE(w.add("000.jpg", bytes(noise)));
        for (int i = 1; i < 60; ++i) {
            noise[0] = char(i);  // each page its own
            ASSERT_TRUE(w.add(fmt::format("{:03}.jpg", i), bytes(noise)));
        }
        noise[0] = char(0);
        ASSERT_TRUE(w.add("999.jpg", bytes(noise)));  // the twin of 000.jpg
        ASSERT_TRUE(w.finish());
        ::close(fd);
    }
    // A second chapter whose page has no twin, so the scan still finds one group.
    test::write_cbz(s / "Ch 2.cbz", {{"x.png", rows_png(1)}});
    const std::string original = test::read_file(cbz);
    TesthostProcess host;
    Json r = test::scan(host, s, true, false);
    ASSERT_EQ(r["groups"].size(), 1u) << r.dump();

    // The call blocks until the host answers, so it runs on its own thread while this one watches
    // the temporary file. Its result is ignored, as the host is expected to die first.
    std::thread call([&] { host.call("delete_duplicate_pages", Json{{"selections", Json::array({sel(cbz, "999.jpg", true)})}}.dump()); });
    fs::path part = s / "Ch 1.cbz.part";
    // The file may appear or vanish between the two queries; the error code keeps them from
    // throwing.
    std::error_code ec;
    // Waits until more than 40 MiB of the new archive are written, roughly a sixth of it, so the
    // kill lands in the middle. The 5000 rounds of at least 500 microseconds bound the wait; after
    // that the host is killed anyway, and the checks below hold for either outcome.
    for (int i = 0; i < 5000 && !(fs::exists(part, ec) && fs::file_size(part, ec) > (40u << 20)); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    ::kill(host.pid(), SIGKILL);
    // The thread uses the host and local variables by reference, so it must end before they go out
    // of scope.
    call.join();

    std::string now = test::read_file(cbz);
    // An unchanged archive needs no further check. A changed one has to be complete: it passes
    // unzip's test and holds 61 - 1 = 60 entries without the deleted page.
    if (now != original) {
        std::string out;
        EXPECT_EQ(test::run("unzip -tq '" + cbz.string() + "'", &out), 0) << out;
        auto names = names_in(cbz);
        EXPECT_EQ(names.size(), 60u);
        EXPECT_EQ(std::count(names.begin(), names.end(), "999.jpg"), 0);
    }
}

}  // namespace
}  // namespace kavrel
