// The optimizer's naming rules: folders, keys, extensions, distinct outputs, threads.
#include <gtest/gtest.h>

#include "optimize/optimize.h"

namespace kavrel {
namespace {

using namespace optimize;

// Checks the rules that turn user input and source paths into output names, and the thread and
// batch sizes of a run. The functions under test work on strings and numbers alone, so the tests
// are tables of input and expected result and the paths in them need not exist. Together they fix
// where output goes, which sources form one unit, and how two sources are kept from writing the
// same file.
TEST(OptimizeNames, TheEightOutputFolders) {
    struct Case {
        bool archives;
        const char* format;
        bool grey;
        const char* want;
    } cases[] = {
        {false, "webp", false, "optimized images (webp)"},
        {false, "avif", false, "optimized images (avif)"},
        {true, "webp", false, "optimized cbz (webp)"},
        {true, "avif", false, "optimized cbz (avif)"},
        {false, "webp", true, "optimized images (webp, grayscale)"},
        {false, "avif", true, "optimized images (avif, grayscale)"},
        {true, "webp", true, "optimized cbz (webp, grayscale)"},
        {true, "avif", true, "optimized cbz (avif, grayscale)"},
    };
    for (const auto& c : cases) EXPECT_EQ(optimize_output_dir_name(c.archives, c.format, c.grey), c.want);
    // Surrounding blanks, line breaks and letter case are removed here; best_optimized_bytes
    // accepts only the finished lower-case form.
    EXPECT_EQ(normalise_format(" WebP "), "webp");
    EXPECT_EQ(normalise_format("AVIF\n"), "avif");
}

TEST(OptimizeNames, OutputBaseIsBesideAVolumesFolder) {
    // The folder name is matched without regard to case, with or without a format after "volumes",
    // and a trailing slash does not hide it. Other names, such as "chapters", are their own base.
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {"/s/Series/volumes cbz", "/s/Series"},
        {"/s/Series/Volumes PDF", "/s/Series"},
        {"/s/Series/volumes", "/s/Series"},
        {"/s/Series/volumes cbz/", "/s/Series"},
        {"/s/Series", "/s/Series"},
        {"/s/Series/chapters", "/s/Series/chapters"},
        {"volumes cbz", "volumes cbz"},  // no parent to go to
    };
    for (const auto& c : cases) EXPECT_EQ(optimize_output_base(c.path), std::filesystem::path(c.want)) << c.path;
}

TEST(OptimizeNames, UnitKeys) {
    // An archive is a unit of its own, keyed by its path below the root. Loose images are grouped
    // by the first folder below the root, so everything under "Vol 1" shares one key, and images
    // directly in the root get ".". The root must match whole path components: "/s" is no prefix
    // of "/sx/a.cbz", which keeps its full path.
    struct Case {
        const char* root;
        const char* item;
        bool archive;
        const char* want;
    } cases[] = {
        {"/s", "/s/Vol 01.cbz", true, "Vol 01.cbz"},
        {"/s", "/s/Extra/Vol 02.cbz", true, "Extra/Vol 02.cbz"},
        {"/s/", "/s/Extra/Vol 02.cbz", true, "Extra/Vol 02.cbz"},
        {"/s", "/s/001.jpg", false, "."},
        {"/s", "/s/Ch 1/001.jpg", false, "Ch 1"},
        {"/s", "/s/Vol 1/Ch 1/001.jpg", false, "Vol 1"},
        {"/s", "/other/Vol 1.cbz", true, "/other/Vol 1.cbz"},  // root is no prefix
        {"/s", "/sx/a.cbz", true, "/sx/a.cbz"},
        {"/s", "/s/a\\b.cbz", true, "a/b.cbz"},
    };
    for (const auto& c : cases) EXPECT_EQ(optimize_unit_key(c.root, c.item, c.archive), c.want) << c.item;
}

TEST(OptimizeNames, ReplacingExtensions) {
    // Only a dot inside the last component starts an extension, so "a.b/c" gains one and ".hidden"
    // keeps its name. An empty extension removes the dot too.
    struct Case {
        const char* name;
        const char* ext;
        const char* want;
    } cases[] = {
        {"Vol 1.zip", "cbz", "Vol 1.cbz"},   {"a/001.PNG", "png", "a/001.png"}, {"a.b/c", "webp", "a.b/c.webp"},
        {".hidden", "webp", ".hidden.webp"}, {"x.jpg", "", "x"},                {"Vol 01.cbz", "cbz.part", "Vol 01.cbz.part"},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_extension(c.name, c.ext), c.want) << c.name;
}

TEST(OptimizeNames, SourcesSharingAStemGetDistinctOutputs) {
    std::vector<std::string> names = {"001.png", "001.jpg", "002.jpg", "P.jpg", "P.JPG",
                                      "d/001.jpg", "001_png.gif", "x.y.jpg", "x.y.png"};
    auto stems = distinct_output_stems(names);
    // Within a folder the first name in sorted order keeps the plain stem, so 001.jpg gets "001"
    // and 001.png would get "001_png". That is already the stem of 001_png.gif, so a number is
    // added: "001_png_2". Upper case sorts first, which gives P.JPG the plain "P".
    std::vector<std::string> want = {"001_png_2", "001", "002", "P_jpg", "P", "d/001", "001_png", "x.y", "x.y_png"};
    EXPECT_EQ(stems, want);
    // The same sources in another order get the same names.
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    auto again = distinct_output_stems(reversed);
    std::vector<std::string> want_reversed(want.rbegin(), want.rend());
    EXPECT_EQ(again, want_reversed);
}

TEST(OptimizeThreads, ClampedBelowTheProcessorCount) {
    // One processor is left free, and 0 requests that maximum: 64 on 8 processors gives 7. The
    // result is at least 1, even when the processor count is reported as 0. A batch is four items
    // per thread, so 7 threads take 28.
    struct Case {
        std::uint64_t requested;
        unsigned cpus;
        unsigned threads;
        std::size_t batch;
    } cases[] = {
        {0, 8, 7, 28}, {3, 8, 3, 12}, {64, 8, 7, 28}, {0, 1, 1, 4}, {0, 0, 1, 4}, {5, 2, 1, 4}, {1, 16, 1, 4},
    };
    for (const auto& c : cases) {
        unsigned n = optimize_threads(c.requested, c.cpus);
        EXPECT_EQ(n, c.threads) << c.requested << " of " << c.cpus;
        EXPECT_EQ(optimize_batch_size(n), c.batch);
    }
}

}  // namespace
}  // namespace kavrel
