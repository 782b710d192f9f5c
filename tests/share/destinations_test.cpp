/*
 * Checks how names sent by a peer become file names and paths in the library. clean_name turns one
 * untrusted name into a single path component or nothing, and dest_for combines the cleaned series
 * and item names with the library roots into a destination. Both tests are tables of input and
 * expected result. The destination test first lays out real folders, because dest_for prefers
 * folders that already exist.
 */
#include <gtest/gtest.h>

#include "share/receive.h"
#include "share/share.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;
using kavrel::test::TempDir;
using kavrel::test::write_file;

TEST(ShareCleanName, MakesOneSafeNameOrNone) {
    const std::string cjk180 = [] {
        std::string s;
        for (int i = 0; i < 180; ++i) s += "\xE6\xBC\xAB";  // 漫, three bytes each
        return s;
    }();
    // The slash sits at index 9 of 180 characters. Replacing it keeps the length, so the result is
    // 9 + 1 + 170 = 180 characters and nothing is cut.
    std::string slash_at_10(180, 'a');
    slash_at_10[9] = '/';
    // For example "../../x.cbz" loses its leading dots and has both slashes replaced, which gives
    // "_.._x.cbz". The bytes C2 85 are one control character in UTF-8, so they yield one
    // underscore, not two. Long names stop at 180 characters or 240 bytes, whichever comes first:
    // 180 three-byte characters are 540 bytes and are cut to 80.
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"..Night/Day..", "Night_Day"},
        {" . . ", std::nullopt},
        {". . .", std::nullopt},  // not ".", the folder itself
        {" .. . .. ", std::nullopt},
        {". . .cbz", "cbz"},
        {"Vol. 1 . .", "Vol. 1"},
        {"...", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"/etc/passwd", "_etc_passwd"},
        {"../../x.cbz", "_.._x.cbz"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {std::string("nul\0byte.cbz", 12), "nul_byte.cbz"},
        {"tab\there\x7f\xC2\x85.cbz", "tab_here__.cbz"},
        {"Vol 01.CBZ", "Vol 01.CBZ"},
        {".cbz", "cbz"},
        {std::string(200, 'x'), std::string(180, 'x')},
        {slash_at_10, std::string(9, 'a') + "_" + std::string(170, 'a')},
        {cjk180, cjk180.substr(0, 240)},  // 80 whole characters: ".{name}.part" fits 255 bytes
        {std::string(300, 'y'), std::string(180, 'y')},
    };
    for (const auto& k : cases) EXPECT_EQ(clean_name(k.in), k.out) << k.in;
}

TEST(ShareDestinations, FollowTheLibraryLayout) {
    TempDir lib;
    const std::string r1 = (lib / "one").string(), r2 = (lib / "two").string();
    // The folders differ from the offered series names in case and hyphens, so "Blue Harbor" has
    // to find "blue-harbor" instead of getting a second folder.
    fs::create_directories(lib / "two" / "blue-harbor");
    write_file(lib / "one" / "Tide Pool", "a file, not a folder");
    fs::create_directories(lib / "two" / "tide-pool");
    fs::create_directories(lib / "one" / "Red Sky");
    fs::create_directories(lib / "two" / "red sky");
    write_file(lib / "two" / "Epubs" / "volumes epub" / "Vol 01.epub", "x");
    const std::vector<std::string> roots{r1, r2};

    // An item without a destination is refused: a name that cleans to nothing, an unknown or
    // differently cased kind, or an extension that does not fit the kind. ".cbz" cleans to "cbz",
    // which has no extension left.
    struct Case {
        OfferItem item;
        std::optional<fs::path> dest;
    } cases[] = {
        {{"Blue Harbor", "chapter", "Ch 1.cbz", 1}, lib / "two" / "blue-harbor" / "Ch 1.cbz"},
        {{"Red Sky", "chapter", "c.zip", 1}, lib / "one" / "Red Sky" / "c.zip"},  // the first root wins
        {{"Tide Pool", "chapter", "c.7z", 1}, lib / "two" / "tide-pool" / "c.7z"},  // a file is passed over
        {{"New One", "volume", "Vol 01.CBZ", 1}, lib / "one" / "New One" / "volumes cbz" / "Vol 01.CBZ"},
        {{"Epubs", "volume", "Vol 02.cbz", 1}, lib / "two" / "Epubs" / "volumes epub" / "Vol 02.cbz"},
        {{"..Night/Day..", "chapter", "c.cbr", 1}, lib / "one" / "Night_Day" / "c.cbr"},
        {{"..", "chapter", "c.cbz", 1}, std::nullopt},
        {{" . ", "chapter", "c.cbz", 1}, std::nullopt},
        {{"S", "chapter", "..", 1}, std::nullopt},
        {{"S", "chapter", "../../evil.cbz", 1}, lib / "one" / "S" / "_.._evil.cbz"},
        {{"/abs", "chapter", "/etc/x.cbz", 1}, lib / "one" / "_abs" / "_etc_x.cbz"},
        {{"S", "volume", "v.zip", 1}, std::nullopt},
        {{"S", "chapter", ".cbz", 1}, std::nullopt},
        {{"S", "chapter", "c.txt", 1}, std::nullopt},
        {{"S", "extra", "c.cbz", 1}, std::nullopt},
        {{"S", "Chapter", "c.cbz", 1}, std::nullopt},
    };
    for (const auto& k : cases) {
        auto d = dest_for(roots, k.item);
        ASSERT_EQ(d.has_value(), k.dest.has_value()) << k.item.series << " / " << k.item.name;
        // An expected refusal has no path to look at; the assertion above has already compared
        // presence.
        if (!d) continue;
        EXPECT_EQ(d->path(), *k.dest) << k.item.series << " / " << k.item.name;
        // Checked on the separate parts as well, since a joined path could hide a ".." or an empty
        // component.
        for (const auto& part : d->parts) {
            EXPECT_TRUE(part != "." && part != ".." && part.find('/') == std::string::npos && !part.empty()) << part;
        }
    }
    // Without a root there is nowhere to put even a valid item.
    EXPECT_FALSE(dest_for({}, {"S", "chapter", "c.cbz", 1}));
    EXPECT_FALSE(fs::exists(lib / "one" / "New One")) << "nothing is created before an upload";
}

}  // namespace
}  // namespace kavrel::share
