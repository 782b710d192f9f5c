// The organizer's rules that need no volume written: formats, names, ranges, plan reading,
// candidates, plan completeness, the undo guard and where downloaded volumes go.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "archive/zip_archive.h"
#include "archive/zip_fixture.h"
#include "organize/organize.h"
#include "support/temp_dir.h"

namespace kavrel::organize {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Parsing trims the text, lower-cases it and drops at most one leading dot, so "  .EPUB " becomes
// "epub" while "..cbz" is refused. A refusal quotes the trimmed, lower-cased text with its dots
// still on, which is why " Zip " is reported as "zip".
TEST(OrganizeRules, OutputFormatParse) {
    struct Case {
        const char* text;
        std::optional<OutputFormat::Kind> kind;
        const char* error;
    } cases[] = {
        {"cbz", OutputFormat::Cbz, nullptr},      {"  .EPUB ", OutputFormat::Epub, nullptr},
        {".pdf", OutputFormat::Pdf, nullptr},     {"CBR", OutputFormat::Cbr, nullptr},
        {" Zip ", {}, "Unsupported output format: zip"},
        {"..cbz", {}, "Unsupported output format: ..cbz"},
        {"", {}, "Unsupported output format: "},
    };
    for (const auto& c : cases) {
        auto f = OutputFormat::parse(c.text);
        // A row without a kind expects a refusal, and only such a row carries an error text; the
        // others leave it null.
        if (c.kind) {
            ASSERT_TRUE(f) << c.text;
            EXPECT_EQ(f->kind, *c.kind) << c.text;
        } else {
            ASSERT_FALSE(f) << c.text;
            EXPECT_EQ(f.error(), c.error);
        }
    }
    // The folder name is "volumes", a space and the format in lower case. The undo tests below
    // accept only folders of that shape, so the two must change together.
    EXPECT_EQ(OutputFormat{OutputFormat::Epub}.output_dir_name(), "volumes epub");
}

// A missing or blank template falls back to the slug, "_v" and the label. Otherwise the
// placeholders are filled first and the result is then cleaned: characters unfit for a file name
// become spaces, runs of white space become one space, and a stem left with nothing becomes
// "volume".
TEST(OrganizeRules, FileStemFromTemplate) {
    struct Case {
        // {volume} drops the label's leading zeros but keeps a last digit ("05" gives "5", "00"
        // gives "0"), while {volume2} keeps the label as it is. Unknown placeholders stay in the
        // text. Trailing dots are cut once: "it's [v07] . ." loses its last dot and the space
        // before it, and the dot ahead of that stays.
        std::optional<std::string> tmpl;
        const char* series;
        const char* label;
        const char* stem;
    } cases[] = {
        {std::nullopt, "My Series!", "03", "my-series_v03"},
        {"   ", "My Series!", "03", "my-series_v03"},
        {"{series} - Vol. {volume}", "Night:Harbor", "05", "Night Harbor - Vol. 5"},
        {" .. ", "S", "01", "volume"},
        {"{volume}...", "S", "05", "5"},
        {"a\tb  c", "S", "01", "a b c"},
        {"{volume}", "S", "00", "0"},
        {"{volume2}/{volume}", "S", "100", "100 100"},
        {"/:*{series}", "Ærø Ωmega", "01", "Ærø Ωmega"},
        {"{series}", "a{slug}b", "01", "aab-slug-bb"},  // a replacement is itself replaced later
        {"x\u3000y\u2009z{unknown}", "S", "01", "x y z{unknown}"},
        {"it's [v{volume2}] . .", "S", "07", "it's [v07] ."},
    };
    for (const auto& c : cases) {
        // The slug is passed in beside the series name. For "a{slug}b" the series is filled in
        // first, and the {slug} it brings along is then replaced by "ab-slug-b", which gives "a" +
        // "ab-slug-b" + "b". Wrapping one side in std::string makes the comparison go by text
        // instead of by pointer.
        std::string slug = c.series == std::string("a{slug}b") ? "ab-slug-b" : "";
        if (slug.empty()) slug = c.series == std::string("My Series!") ? "my-series" : "s";
        EXPECT_EQ(volume_file_stem(c.tmpl, c.series, slug, c.label), c.stem) << (c.tmpl ? *c.tmpl : "(none)");
    }
}

// Labels are padded to two digits at least and never cut. In a range, a whole number prints
// without a fraction, so 12.0 reads "12", and others print in their short decimal form.
TEST(OrganizeRules, LabelsAndRanges) {
    EXPECT_EQ(volume_label(0), "00");
    EXPECT_EQ(volume_label(9), "09");
    EXPECT_EQ(volume_label(100), "100");
    EXPECT_EQ(range_text(1, 10.5), "Ch. 1\u201310.5");
    // 1e20 is whole but larger than a signed 64-bit integer can hold, so its text stops at the
    // largest such value.
    EXPECT_EQ(range_text(12.0, 1e20), "Ch. 12\u20139223372036854775807");
    EXPECT_EQ(range_text(0.1, 2.25), "Ch. 0.1\u20132.25");
}

// Reads a plan the way a call would bring it in, from the raw body. The command and argument names
// given here come back in the error prefix that the test below expects, and a body that does not
// parse gets its own text so that it can't pass for a plan error.
Result<std::vector<PlanVolume>> plan_of(const std::string& body) {
    auto payload = parse_call_body(body);
    if (!payload) return fail("not JSON");
    Args args("organize_by_plan", *payload);
    return read_plan(args, "plan");
}

TEST(OrganizeRules, PlanVolumeReading) {
    // Numbers may come as JSON numbers or as strings with spaces around them: "+7 " reads as 7 and
    // " 3e1 " as 30. Unknown fields are ignored, the fields may come in either order, and both an
    // empty chapter list and volume 0 are accepted.
    auto ok = plan_of(R"({"plan":[{"n":"+7 ","chapters":[1,"2.5"," 3e1 "],"extra":true},{"chapters":[],"n":0}]})");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].n, 7u);
    EXPECT_EQ((*ok)[0].chapters, (std::vector<double>{1, 2.5, 30}));
    EXPECT_EQ((*ok)[1].n, 0u);

    const std::string prefix = "invalid args `plan` for command `organize_by_plan`: ";
    // Repeated keys must survive the parsing of the body, or the two duplicate rows could not be
    // told from valid input; the second of them has an unknown field between the repeats.
    // 4294967296 is one more than an unsigned 32-bit number can hold, so it fails like a fraction,
    // a null or a boolean.
    struct Case {
        const char* body;
        const char* detail;
    } cases[] = {
        {R"({"plan":[{"chapters":[1]}]})", "missing field `n`"},
        {R"({"plan":[{"n":1}]})", "missing field `chapters`"},
        {R"({"plan":[{"n":1,"chapters":[1],"n":2}]})", "duplicate field `n`"},
        {R"({"plan":[{"n":1,"chapters":[1],"x":1,"chapters":[2]}]})", "duplicate field `chapters`"},
        {R"({"plan":[{"n":1.5,"chapters":[1]}]})", "data did not match any variant of untagged enum NumOrStr"},
        {R"({"plan":[{"n":4294967296,"chapters":[1]}]})", "data did not match any variant of untagged enum NumOrStr"},
        {R"({"plan":[{"n":null,"chapters":[1]}]})", "data did not match any variant of untagged enum NumOrStr"},
        {R"({"plan":[{"n":1,"chapters":[true]}]})", "data did not match any variant of untagged enum NumOrStr"},
    };
    for (const auto& c : cases) {
        auto r = plan_of(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error(), prefix + c.detail) << c.body;
    }
    // The integer and float parsers' own messages.
    auto sign = plan_of(R"({"plan":[{"n":"-1","chapters":[1]}]})");
    ASSERT_FALSE(sign);
    // A string is accepted as a kind of value first and parsed as a number afterwards, so "-1"
    // fails later than -1.5 would and with another message. Its exact wording is left open here.
    EXPECT_NE(sign.error(), prefix + "data did not match any variant of untagged enum NumOrStr");
    auto text = plan_of(R"({"plan":[{"n":1,"chapters":["one"]}]})");
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().starts_with(prefix)) << text.error();
}

// A chapter folder with one page.
void chapter(const fs::path& series, const std::string& name) { write_file(series / name / "01.jpg", "x"); }

TEST(OrganizeRules, CandidatesUnderARoot) {
    TempDir t;
    // Three of these seven are no candidates: the hidden folder, the output folder and "Chapter
    // 12", whose name marks it as a chapter and not as a series. "Alpha" and "alpha" are two
    // folders only on a file system that tells upper from lower case, which this test needs.
    for (auto name : {".hidden", "volumes cbz", "Chapter 12", "beta", "Alpha", "alpha", "Blue Harbor"})
        chapter(t / name / "ch1", "");
    fs::create_directories(t / "Empty");
    write_file(t / "loose.txt", "x");
    // A volume in an output folder is what makes "alpha" organized. Its "ch1" is still there, so
    // it also keeps a chapter count of at least one.
    write_file(t / "alpha" / "volumes cbz" / "v01.cbz", "x");
    auto got = organize_candidates_for(t.path().string());
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> titles;
    for (const auto& c : *got) titles.push_back(c.title);
    // "Alpha" and "alpha" are equal after lower-casing: they keep the listing order between them.
    ASSERT_EQ(titles.size(), 4u);
    // Sorting ignores case: by plain bytes "Blue Harbor" would come before "beta".
    EXPECT_TRUE((titles == std::vector<std::string>{"Alpha", "alpha", "beta", "Blue Harbor"}) ||
                (titles == std::vector<std::string>{"alpha", "Alpha", "beta", "Blue Harbor"}));
    for (const auto& c : *got) {
        EXPECT_EQ(c.path, (t / c.title).string());
        EXPECT_GE(c.chapters, 1u);
        EXPECT_EQ(c.organized, c.title == "alpha") << c.title;
    }
    // The JSON keeps the fields in the order they are written, with the title in front; an object
    // sorted by key would put "path" before "title".
    EXPECT_EQ(Json(got->front()).dump().substr(0, 9), R"({"title":)");
    auto missing = organize_candidates_for((t / "nope").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Not a folder: " + (t / "nope").string());
}

TEST(OrganizeRules, PlanCompletenessWithVolumeArchives) {
    TempDir t;
    auto loose = t / "U";
    chapter(loose, "Chapter 1");
    chapter(loose, "Chapter 2");
    // Repeats count each time: of 1, 2, 2 and 4, three are present and only 4 is missing. Chapter
    // numbers match within a small tolerance, so 1.0000001 is taken for chapter 1, whereas 1.00001
    // is already too far off.
    auto got = plan_completeness_blocking(loose.string(), {{1, {1, 2, 2, 4}}, {9, {1.0000001, 1.00001}}});
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ(Json((*got)[0]).dump(), R"({"n":1,"expected":4,"present":3,"missing":[4.0]})");
    EXPECT_EQ((*got)[1].present, 1u);
    EXPECT_EQ((*got)[1].missing, std::vector<double>{1.00001});

    // One archive named with volume marker 3 supplies plan volume 3's chapters by position.
    auto series = t / "S";
    // Each folder inside the archive is one chapter, and they are handed out in order to plan
    // volume 3: A is 15, B is 16 and C is 17. They do not count as chapters 1 to 3, so plan volume
    // 1 still has nothing.
    test::write_zip(series / "Vol 3.cbz", {{"A/01.jpg"}, {"B/01.jpg"}, {"C/01.jpg"}});
    auto three = plan_completeness_blocking(series.string(), {{1, {1}}, {3, {15, 16, 17}}});
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ((*three)[0].present, 0u);
    EXPECT_EQ((*three)[1].present, 3u);
    EXPECT_TRUE((*three)[1].missing.empty());

    auto two = t / "T";
    // With two folders for three planned chapters, the positions run out after 16 and the last
    // chapter is reported missing.
    test::write_zip(two / "Vol 3.cbz", {{"A/01.jpg"}, {"B/01.jpg"}});
    auto short_run = plan_completeness_blocking(two.string(), {{3, {15, 16, 17}}});
    ASSERT_TRUE(short_run) << short_run.error();
    EXPECT_EQ((*short_run)[0].present, 2u);
    EXPECT_EQ((*short_run)[0].missing, std::vector<double>{17});

    // A folder without chapters is no error here: everything planned is missing. A path that is no
    // folder is an error even when the plan is empty.
    fs::create_directories(t / "Empty");
    auto empty = plan_completeness_blocking((t / "Empty").string(), {{1, {1, 2}}});
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)[0].missing, (std::vector<double>{1, 2}));
    EXPECT_EQ(plan_completeness_blocking((t / "nope").string(), {}).error(), "Not a folder: " + (t / "nope").string());
}

TEST(OrganizeRules, PlanCompletenessWithFlatVolumeArchives) {
    // Whole volumes of plain pages, as shops and our own packer write them: each is one chapter
    // whose number is its volume marker, yet it holds every chapter of that plan volume.
    const std::vector<PlanVolume> plan{{1, {1, 2, 3}}, {2, {4, 5}}, {3, {6, 7, 8}}};
    // The files are given relative to the series, so a row can also place a volume in an output
    // folder. The lists of missing chapters stand in plan order, one for each plan volume, with an
    // empty list where nothing is missing.
    struct Case {
        std::vector<std::string> files;
        std::vector<std::vector<double>> missing;  // per plan volume
    };
    // A volume marker stands for the whole plan volume of that number: "X v01" and "X v02" cover 1
    // to 5 and leave 6, 7 and 8. A chapter number in the name narrows it to that one chapter, so
    // "X v01 c001" leaves 2 and 3 of the first volume open.
    const std::vector<Case> cases{
        {{"X v01.cbz", "X v02.cbz"}, {{}, {}, {6, 7, 8}}},
        {{"X v01.cbz", "X v02.cbz", "X v03.cbz"}, {{}, {}, {}}},
        {{"X v02.cbz", "volumes cbz/X v03.cbz"}, {{1, 2, 3}, {}, {}}},
        {{"X v03.cbz"}, {{1, 2, 3}, {4, 5}, {}}},
        // A marker that names no plan volume keeps its own number: here chapter 7.
        {{"X v07.cbz"}, {{1, 2, 3}, {4, 5}, {6, 8}}},
        {{"Chapter 3.cbz"}, {{1, 2}, {4, 5}, {6, 7, 8}}},
        // One chapter's archive named with its volume too holds that chapter only (numbered by
        // the listing with its volume marker).
        {{"X v01 c001.cbz"}, {{2, 3}, {4, 5}, {6, 7, 8}}},
        {{"X Vol. 1 Ch. 1.cbz"}, {{2, 3}, {4, 5}, {6, 7, 8}}},
    };
    TempDir t;
    int k = 0;
    for (const auto& c : cases) {
        // Every row gets a series folder of its own, since archives left by an earlier row would
        // count as present. The pages lie at the top of the archive, without folders, which makes
        // it one chapter.
        auto series = t / fmt::format("S{}", k++);
        for (const auto& f : c.files) test::write_zip(series / f, {{"001.jpg"}, {"002.jpg"}});
        auto got = plan_completeness_blocking(series.string(), plan);
        ASSERT_TRUE(got) << got.error();
        for (std::size_t v = 0; v < plan.size(); ++v) {
            EXPECT_EQ((*got)[v].missing, c.missing[v]) << fmt::format("{} volume {}", c.files.front(), v + 1);
            // Present and missing always add up to the expected count.
            EXPECT_EQ((*got)[v].present, (*got)[v].expected - c.missing[v].size());
        }
    }
}

TEST(OrganizeRules, UndoRemovesOnlyVolumeFilesInVolumesFolders) {
    TempDir t;
    auto series = t / "S";
    // Writes a file under the series and gives back its full path as text, the form in which undo
    // takes its files.
    auto keep = [&](const std::string& rel) {
        write_file(series / rel, "x");
        return (series / rel).string();
    };
    // The guard looks at both the folder and the file. "Volumes PDF" passes because case is
    // ignored, and a ".part" passes only if a volume's name is left without it, which
    // "notes.txt.part" lacks. A folder called just "volumes" does not count, nor does a proper
    // output folder outside the series.
    const std::string in_pdf = keep("Volumes PDF/v01.pdf"), in_cbz = keep("volumes cbz/v01.cbz"),
                      in_root = keep("v02.cbz"), part = keep("volumes cbz/v03.cbz.part"),
                      bare = keep("volumes/v04.cbz"), outside = (t / "other/volumes cbz/v05.cbz").string(),
                      not_a_volume = keep("volumes cbz/notes.txt.part");
    write_file(outside, "x");

    // The temporary of a volume that a crashed run left goes too.
    auto r = undo_organize_blocking(series.string(),
                                    {in_pdf, (series / "volumes cbz/gone.cbz").string(), in_cbz, part});
    ASSERT_TRUE(r) << r.error();
    // Four paths were given but one of them no longer exists. It is passed over without an error
    // and left out of the count.
    EXPECT_EQ(*r, 3u);
    EXPECT_FALSE(fs::exists(in_pdf));
    EXPECT_FALSE(fs::exists(in_cbz));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(fs::exists(series / "Volumes PDF"));  // folders stay

    // Each path is tried in a call of its own, so that one refusal can't hide the next.
    for (const auto& refused : {in_root, not_a_volume, bare, outside}) {
        auto f = undo_organize_blocking(series.string(), {refused});
        ASSERT_FALSE(f) << refused;
        EXPECT_EQ(f.error(), "Refusing to delete a file outside Kavrel output: " + refused);
        EXPECT_TRUE(fs::exists(refused));
    }
    // A refusal ends the run after what was removed before it.
    const std::string again = keep("volumes epub/v06.epub");
    // Paths are checked and deleted one at a time, with no check of the whole list beforehand. An
    // error therefore does not mean that nothing was deleted.
    auto mixed = undo_organize_blocking(series.string(), {again, outside});
    ASSERT_FALSE(mixed);
    EXPECT_FALSE(fs::exists(again));
    // A link out of the series named like an output folder is judged by where it leads.
    fs::create_directory_symlink(t / "other/volumes cbz", series / "volumes link");
    // Read as text, this path lies inside the series. Resolved, it is the outside file already
    // refused above, and that file must still exist afterwards.
    EXPECT_FALSE(undo_organize_blocking(series.string(), {(series / "volumes link/v05.cbz").string()}));
    EXPECT_TRUE(fs::exists(outside));

    // The series folder is opened before the list is looked at, so even an empty list fails when
    // the folder is missing.
    auto bad = undo_organize_blocking((t / "nope").string(), {});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Could not open series folder: No such file or directory")) << bad.error();
}

// The last argument is a preference that decides only while the root and the format's output
// folder both hold volumes or neither does. Otherwise new volumes join the ones that exist. The
// steps below go through the cases: neither place, the output folder alone, both, the root alone.
TEST(OrganizeRules, VolumesInRootFor) {
    TempDir t;
    auto series = t / "S";
    fs::create_directories(series / "volumes cbz");
    const OutputFormat cbz{OutputFormat::Cbz};
    EXPECT_TRUE(volumes_in_root_for(series, cbz, true));
    EXPECT_FALSE(volumes_in_root_for(series, cbz, false));
    // One volume in the output folder outweighs the wish for the root. Its extension is matched
    // without regard to case.
    write_file(series / "volumes cbz" / "a.CBZ", "x");
    EXPECT_FALSE(volumes_in_root_for(series, cbz, true));
    write_file(series / "S v01.cbz", "x");
    EXPECT_TRUE(volumes_in_root_for(series, cbz, true));
    EXPECT_FALSE(volumes_in_root_for(series, cbz, false));
    // No PDF output folder exists, while the root holds a volume, although a CBZ. That is enough
    // to choose the root against the preference.
    EXPECT_TRUE(volumes_in_root_for(series, OutputFormat{OutputFormat::Pdf}, false));
}

// Volumes are put in place one after the other while the next is written: within one run, a
// second volume of the same name sees the first in place.
TEST(OrganizeRules, OneRunWithTwoVolumesOfTheSameName) {
    TempDir t;
    auto series = t / "vol";
    for (int c = 1; c <= 3; ++c) write_file(series / fmt::format("Chapter {}", c) / "01.jpg", fmt::format("page {}", c));
    // Three plan volumes share number 1 and so the stem "vol_v01". Each has another chapter, so
    // none may be merged with or written over another.
    const std::vector<PlanVolume> plan{{1, {1}}, {1, {2}}, {1, {3}}};
    auto r = pack_by_plan(series, plan, OutputFormat{OutputFormat::Cbz}, std::nullopt, false, true, {});
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> files;
    for (const auto& v : *r) files.push_back(fs::path(v.file).filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"vol_v01.cbz", "vol_v01 (2).cbz", "vol_v01 (3).cbz"}));
    for (const auto& v : *r) {
        auto zip = archive::ZipArchive::open(v.file);
        ASSERT_TRUE(zip) << v.file;
        EXPECT_EQ(zip->entry_count(), 1u);
    }

    // Without `unique` the second stops the run; the first stays in place, no temporary is left.
    fs::remove_all(series / "volumes cbz");
    // The volumes of the first run are deleted beforehand, so the name that stops this run can
    // only be the one its own first volume has just taken.
    auto refused = pack_by_plan(series, plan, OutputFormat{OutputFormat::Cbz}, std::nullopt, false, false, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Output already exists: ")) << refused.error();
    std::vector<std::string> left;
    // The search finds ".cbz" anywhere in the name, so a leftover "vol_v01.cbz.part" would be
    // listed too and fail the comparison.
    for (const auto& e : fs::directory_iterator(series / "volumes cbz"))
        if (e.path().filename().string().find(".cbz") != std::string::npos) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"vol_v01.cbz"}));
}

TEST(OrganizeRules, PlanPackerUniqueNamesAndIntoRoot) {
    TempDir t;
    auto series = t / "vol";
    write_file(series / "Chapter 1" / "01.jpg", "page one");
    write_file(series / "Chapter 2" / "01.jpg", "page two");
    const std::vector<PlanVolume> plan{{1, {1}}};
    std::vector<std::string> labels;
    // Records each progress report as "done/total label", to be compared as text further down.
    auto sink = [&](std::uint64_t done, std::uint64_t total, const std::string& label) {
        labels.push_back(fmt::format("{}/{} {}", done, total, label));
    };
    // With `unique`, an existing name gets " (2)", then " (3)".
    write_file(series / "volumes cbz" / "vol_v01.cbz", "older");
    // The first pass finds only the older file and takes " (2)"; the second finds both and takes "
    // (3)".
    for (const char* expected : {"vol_v01 (2).cbz", "vol_v01 (3).cbz"}) {
        auto r = pack_by_plan(series, plan, OutputFormat{OutputFormat::Cbz}, std::nullopt, false, true, sink);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].file, (series / "volumes cbz" / expected).string());
    }
    EXPECT_EQ(test::read_file(series / "volumes cbz" / "vol_v01.cbz"), "older");
    // Without it, the existing file stops the run before anything is written.
    auto refused = pack_by_plan(series, plan, OutputFormat{OutputFormat::Cbz}, std::nullopt, false, false, sink);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Output already exists: ")) << refused.error();

    // With `into_root`, volumes lie beside the chapters.
    labels.clear();
    // Each plan volume is worth 100 steps, hence the total of 200. Volume 7 has no chapters and
    // gives no file, yet its steps are still reported, so progress reaches the end.
    auto root = pack_by_plan(series, {{2, {2}}, {7, {}}}, OutputFormat{OutputFormat::Cbz}, "{series} {volume}", true, false, sink);
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ((*root)[0].file, (series / "vol 2.cbz").string());
    EXPECT_TRUE(fs::is_regular_file(series / "vol 2.cbz"));
    EXPECT_EQ(labels.front(), "2/200 02");
    EXPECT_EQ(labels.back(), "200/200 07");

    // An empty plan answers an empty list after making the output folder.
    auto empty = pack_by_plan(series, {}, OutputFormat{OutputFormat::Pdf}, std::nullopt, false, false, sink);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(fs::is_directory(series / "volumes pdf"));
}

TEST(OrganizeRules, RunsOfChaptersTheirRangesAndTotals) {
    TempDir t;
    auto series = t / "Runs";
    // Chapter 10 is replaced by 10.5, which keeps 24 numbered chapters. They are ordered by number
    // and not by text, so "Chapter 2" comes before "Chapter 10.5" and the first ten end with 10.5.
    for (int c = 1; c <= 24; ++c) write_file(series / fmt::format("Chapter {}", c == 10 ? std::string("10.5") : std::to_string(c)) / "01.jpg", "p");
    write_file(series / "Extra" / "01.jpg", "p");  // no number: listed last
    std::uint64_t total = 0;
    auto r = pack_volumes(series, 10, OutputFormat{OutputFormat::Cbz}, std::nullopt,
                          [&](std::uint64_t, std::uint64_t t, const std::string&) { total = t; });
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    // With "Extra" there are 25 chapters, which at ten a volume makes runs of 10, 10 and 5: three
    // volumes of 100 steps each.
    EXPECT_EQ(total, 300u);
    EXPECT_EQ((*r)[0].range, "Ch. 1\u201310.5");
    EXPECT_EQ((*r)[1].range, "Ch. 11\u201320");
    EXPECT_EQ((*r)[2].range, "Ch. 21\u201325");  // its last chapter has no number: positions
    EXPECT_EQ((*r)[2].chapters, 5u);
    EXPECT_EQ((*r)[2].n, "03");

    // perVolume 0 packs one chapter per volume.
    auto one = t / "One";
    for (int c = 1; c <= 3; ++c) write_file(one / fmt::format("Chapter {}", c) / "01.jpg", "p");
    // The progress callback may be empty, as it is here. The file name uses the slug of the
    // folder, so "One" becomes "one".
    auto each = pack_volumes(one, 0, OutputFormat{OutputFormat::Cbz}, std::nullopt, {});
    ASSERT_TRUE(each) << each.error();
    ASSERT_EQ(each->size(), 3u);
    EXPECT_EQ((*each)[2].n, "03");
    EXPECT_EQ((*each)[2].file, (one / "volumes cbz" / "one_v03.cbz").string());
}

}  // namespace
}  // namespace kavrel::organize
