/*
 * Covers two views of a series' volumes: a summary that always has a count, exact or estimated,
 * and a breakdown that exists only when chapters can be assigned to volumes. The summary takes an
 * existing chapter listing, while the breakdown starts from the series folder. Its chapter entries
 * carry an index into the whole series listing, so listing order matters throughout. Sizes come
 * from page files or from the archives themselves, depending on where the volumes were found.
 */
#include "library/series_volumes.h"

#include <gtest/gtest.h>

#include "archive/zip_fixture.h"
#include "library/chapter_fixture.h"
#include "library/chapter_listing.h"
#include "library/dir_size.h"
#include "support/dispatch.h"

using namespace kavrel;
using namespace kavrel::library;
using namespace kavrel::test;
namespace fs = std::filesystem;

namespace {

// The listing has to be made first, as the summary is worked out from the folder and its chapters
// together.
VolumeSummary info_of(const fs::path& series) { return volume_info(series, list_chapters_impl(series, true)); }

using Pairs = std::vector<std::pair<double, std::uint64_t>>;
// Reduces a volume to (chapter number, listing index) pairs so that one comparison checks both.
Pairs pairs(const SeriesVolume& v) {
    Pairs out;
    for (auto& c : v.chapters) out.emplace_back(c.num, c.index);
    return out;
}

std::uint64_t size_of(const fs::path& p) { return fs::file_size(p); }

}  // namespace

// A bare number as in "Series 01.cbz" is not enough; a marker word has to stand with it.
TEST(VolumeLikeName, MarkersOnly) {
    for (const char* yes : {"Series v01.cbz", "Vol. 3", "Tome 12 - x", "VOLUME2", "[G] T05.pdf"})
        EXPECT_TRUE(is_volume_like_name(yes)) << yes;
    for (const char* no : {"Chapter 5", "vol01a", "Tom 3", "Series 01.cbz", ""}) EXPECT_FALSE(is_volume_like_name(no)) << no;
}

TEST(VolumeInfo, CountsFromFoldersArchivesOrEstimate) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        // The expected values are the count, whether the archives themselves are the volumes, and
        // whether the count is an estimate.
        VolumeSummary want;
    } cases[] = {
        {"three volume folders",
         [](const fs::path& s) {
             for (const char* v : {"Vol 1", "Vol 2", "Vol 3"})
                 for (int c = 1; c <= 5; ++c) chapter_dir(s / v / ("Ch " + std::to_string(c)));
         },
         {3, false, false}},
        {"20 chapter folders",
         [](const fs::path& s) {
             // Loose chapters leave only an estimate. 20 chapters give 3 and the next case's 16
             // give 2, which fits eight to a volume, rounded up.
             for (int c = 1; c <= 20; ++c) chapter_dir(s / ("Ch " + std::to_string(c)));
         },
         {3, false, true}},
        {"16 chapter folders", [](const fs::path& s) {
             for (int c = 1; c <= 16; ++c) chapter_dir(s / ("Ch " + std::to_string(c)));
         }, {2, false, true}},
        {"no chapters", [](const fs::path& s) { fs::create_directories(s); }, {1, false, true}},
        {"ten marker-named archives",
         [](const fs::path& s) {
             // With a marker in each name, every archive counts as one volume and nothing is
             // estimated.
             for (int v = 1; v <= 10; ++v) write_file(s / fmt::format("Series v{:02}.cbz", v), "x");
         },
         {10, true, false}},
        {"two multi-chapter archives",
         [](const fs::path& s) {
             // The names have no markers, but archives holding several chapters count as volumes:
             // 2 for five chapters, exact, with the archive flag off.
             write_zip_names(s / "A.cbz", {"A/1.jpg", "B/1.jpg"});
             write_zip_names(s / "B.cbz", {"C/1.jpg", "D/1.jpg", "E/1.jpg"});
         },
         {2, false, false}},
        {"two of five archives with markers",
         [](const fs::path& s) {
             // Two marked names out of five are too few to trust the markers, so the five chapters
             // are estimated at one volume.
             for (const char* n : {"S v01.cbz", "S v02.cbz", "S 3.cbz", "S 4.cbz", "S 5.cbz"}) write_file(s / n, "x");
         },
         {1, false, true}},
        {"chapter-like archive names",
         [](const fs::path& s) {
             // "v1" is a marker, but a name that also reads as a chapter is not taken for a
             // volume.
             for (const char* n : {"Chapter 5 v1.cbz", "Chapter 6 v1.cbz"}) write_file(s / n, "x");
         },
         {1, false, true}},
    };
    for (auto& c : cases) {
        TempDir t;
        c.make(t / "S");
        EXPECT_EQ(info_of(t / "S"), c.want) << c.what;
    }
}

TEST(SeriesVolumes, FromVolumeFolders) {
    TempDir t;
    const fs::path s = t / "S";
    for (int c = 1; c <= 3; ++c) chapter_dir(s / "Vol 1" / ("Ch " + std::to_string(c)));
    // Each page here is 11 bytes, so Vol 2 totals 33, against 3 for the one-byte pages of Vol 1.
    for (int c = 4; c <= 6; ++c) write_file(s / "Vol 2" / ("Ch " + std::to_string(c)) / "p.png", "longer page");
    auto v = series_volumes_impl(s);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 2u);
    EXPECT_EQ((*v)[0].n, 1);
    EXPECT_EQ(pairs((*v)[0]), (Pairs{{1, 0}, {2, 1}, {3, 2}}));
    EXPECT_EQ((*v)[0].bytes, 3u);
    EXPECT_EQ((*v)[1].n, 2);
    // Indexes run on through the series instead of restarting per volume: Ch 4 is at 3.
    EXPECT_EQ(pairs((*v)[1]), (Pairs{{4, 3}, {5, 4}, {6, 5}}));
    EXPECT_EQ((*v)[1].bytes, 33u);
}

TEST(SeriesVolumes, PositionAsNumberAndFoldersWithoutNumberedChapters) {
    TempDir t;
    const fs::path s = t / "S";
    // In path order: Extras (position 1), Omake (2, no numbered chapters), Vol 7 (3).
    chapter_dir(s / "Extras/Ch 1");
    chapter_dir(s / "Extras/Ch 2");
    chapter_dir(s / "Omake/Bonus");
    chapter_dir(s / "Omake/Special");
    chapter_dir(s / "Vol 7/Ch 3");
    auto v = series_volumes_impl(s);
    ASSERT_TRUE(v);
    // Omake is left out because it has no numbered chapter to list.
    ASSERT_EQ(v->size(), 2u);
    EXPECT_EQ((*v)[0].n, 1);
    EXPECT_EQ(pairs((*v)[0]), (Pairs{{1, 0}, {2, 1}}));
    EXPECT_EQ((*v)[1].n, 7);
    // Index 2 shows that Bonus and Special sort after the numbered chapters and do not shift them.
    EXPECT_EQ(pairs((*v)[1]), (Pairs{{3, 2}}));
}

TEST(SeriesVolumes, RepeatedNumbersPointToTheFirstChapterWithIt) {
    TempDir t;
    const fs::path s = t / "S";
    // Vol 2 is created first to show that the result follows path order, not creation order.
    chapter_dir(s / "Vol 2/Ch 1");
    chapter_dir(s / "Vol 2/Ch 3");
    chapter_dir(s / "Vol 1/Ch 1");
    chapter_dir(s / "Vol 1/Ch 2");
    // Listing: Ch 1, Ch 1, Ch 2, Ch 3.
    auto v = series_volumes_impl(s);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 2u);
    EXPECT_EQ(pairs((*v)[0]), (Pairs{{1, 0}, {2, 2}}));
    // Both volumes have a Ch 1 and both point to index 0; the second copy at index 1 is not
    // referenced. Ch 3 is unique and keeps its own index, 3.
    EXPECT_EQ(pairs((*v)[1]), (Pairs{{1, 0}, {3, 3}}));
}

TEST(SeriesVolumes, FromMultiChapterArchivesInListingOrder) {
    TempDir t;
    const fs::path s = t / "S";
    // "Series Vol 5.cbz" is numbered and sorts first; "A.cbz" has no number and takes the count + 1.
    write_zip_names(s / "A.cbz", {"A/1.jpg", "B/1.jpg", "C/1.jpg"});
    // Z has two pages but is one chapter, so this archive adds three.
    write_zip_names(s / "Series Vol 5.cbz", {"X/1.jpg", "Y/1.jpg", "Z/1.jpg", "Z/2.jpg"});
    auto v = series_volumes_impl(s);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 2u);
    EXPECT_EQ((*v)[0].n, 5);
    // Chapters inside archives are numbered on across the series: 1 to 3 here, 4 to 6 in A.cbz.
    EXPECT_EQ(pairs((*v)[0]), (Pairs{{1, 0}, {2, 1}, {3, 2}}));
    // The size is that of the archive file on disk, not the sum of its pages.
    EXPECT_EQ((*v)[0].bytes, size_of(s / "Series Vol 5.cbz"));
    EXPECT_EQ((*v)[1].n, 2);
    EXPECT_EQ(pairs((*v)[1]), (Pairs{{4, 3}, {5, 4}, {6, 5}}));
    EXPECT_EQ((*v)[1].bytes, size_of(s / "A.cbz"));
}

// No breakdown is an ordinary empty result, so callers must be ready for it even where the summary
// still gives a count.
TEST(SeriesVolumes, NoBreakdown) {
    TempDir t;
    write_file(t / "file.cbz", "x");
    EXPECT_FALSE(series_volumes_impl(t / "file.cbz"));
    EXPECT_FALSE(series_volumes_impl(t / "missing"));
    fs::create_directories(t / "Empty");
    EXPECT_FALSE(series_volumes_impl(t / "Empty"));

    // Marked names suffice for the summary, but archives that are one chapter each give nothing to
    // break down.
    for (const char* n : {"S v01.cbz", "S v02.cbz"}) write_file(t / "Single" / n, "x");
    EXPECT_FALSE(series_volumes_impl(t / "Single"));

    chapter_dir(t / "Folders/Ch 1");
    EXPECT_FALSE(series_volumes_impl(t / "Folders"));

    // Packed volumes followed by a newer loose chapter folder: not all chapters are archives.
    const fs::path p = t / "Packed";
    write_zip_names(p / "volumes cbz/P Vol 01.cbz", {"001_a.jpg", "002_a.jpg"});
    auto packed = series_volumes_impl(p);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->size(), 1u);
    // One loose chapter beside the packed volume removes the whole breakdown, so the volume is not
    // reported with that chapter missing.
    chapter_dir(p / "Ch 3");
    EXPECT_FALSE(series_volumes_impl(p));
}

TEST(SeriesVolumes, Command) {
    CommandTable table;
    register_series_volumes_commands(table);
    ASSERT_TRUE(table.find("series_volumes"));
    EXPECT_EQ(table.find("series_volumes")->mode, RunMode::Pool);
    Dispatcher d(table, Runtime::instance());

    TempDir t;
    for (int c = 1; c <= 2; ++c) chapter_dir(t / "S/Vol 1" / ("Ch " + std::to_string(c)));
    auto r = call_json(d, "series_volumes", {{"path", (t / "S").string()}});
    ASSERT_TRUE(r) << r.error();
    // Fixes the JSON names and nesting that readers rely on; two one-byte pages give 2 bytes.
    EXPECT_EQ(json_of(r), Json::parse(R"([{"n":1.0,"chapters":[{"num":1.0,"index":0},{"num":2.0,"index":1}],"bytes":2}])"));

    auto none = call_json(d, "series_volumes", {{"path", (t / "missing").string()}});
    ASSERT_TRUE(none);
    // A missing folder is reported as null, not as a command error, unlike the missing argument
    // below.
    EXPECT_TRUE(json_of(none).is_null());

    auto bad = call_json(d, "series_volumes", Json::object());
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `path` for command `series_volumes`")) << bad.error();
}
