/*
 * Checks how a lexical shortlist is read from bytes or from a file, and which target ids it offers
 * for a set of source ids. The bytes come from the test writer, so writer and reader have to agree
 * on the layout: a 48-byte header, 64-bit offsets, then the target ids. Reading reports problems
 * as error values whose exact text is compared.
 */
#include "drovask/shortlist.h"

#include <gtest/gtest.h>

#include "model_writer.h"
#include "test_util.h"

namespace drovask {
namespace {

using namespace drovask::testing;
using shortlist::Shortlist;
using Ids = std::vector<std::uint32_t>;

Shortlist make(std::uint32_t always, const std::vector<Ids>& lists) {
    auto s = Shortlist::from_bytes(shortlist_bytes(always, lists));
    EXPECT_TRUE(s) << s.error();
    return *s;
}

// The result joins the ids below the always count, the lists of the sources and, if asked, the
// sources themselves, sorted and without duplicates. A non-empty result here is filled up to eight
// with the smallest unused ids. For always 3 and source 5 that is 0, 1, 2, 5, 7, 9, then 3 and 4.
// An empty result stays empty.
TEST(Shortlist, Candidates) {
    const std::vector<Ids> lists = {{}, {}, {}, {2, 9}, {}, {7, 9}, {5, 3}};
    const struct {
        std::uint32_t always;
        Ids sources;
        bool include;
        Ids expect;
    } cases[] = {
        {0, {}, true, {}},
        {3, {5}, true, {0, 1, 2, 3, 4, 5, 7, 9}},
        {2, {3}, true, {0, 1, 2, 3, 4, 5, 6, 9}},
        {0, {40}, true, {0, 1, 2, 3, 4, 5, 6, 40}},  // no list: only itself (padding from 0)
        {0, {40}, false, {}},
        {0, {5, 3, 6}, true, {2, 3, 5, 6, 7, 9, 0, 1}}, // sorted below
        {0, {6}, false, {0, 1, 2, 3, 4, 5, 6, 7}},     // 3 and 5 from the list, not 6 itself
    };
    for (const auto& c : cases) {
        Ids expect = c.expect;
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(make(c.always, lists).candidates(c.sources, c.include), expect);
    }
}

TEST(Shortlist, MalformedFilesAreRejected) {
    const auto good = shortlist_bytes(1, {{1, 2}, {3}});
    // Returns a copy of the good file with the eight bytes at the given position replaced, lowest
    // byte first.
    const auto with_u64 = [&](std::size_t at, std::uint64_t v) {
        auto b = good;
        for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    };
    EXPECT_EQ(Shortlist::from_bytes(std::vector<std::uint8_t>(good.begin(), good.begin() + 47)).error(),
              "shortlist is truncated");
    EXPECT_EQ(Shortlist::from_bytes(std::vector<std::uint8_t>(good.begin(), good.end() - 1)).error(),
              "shortlist is truncated");
    EXPECT_EQ(Shortlist::from_bytes(with_u64(32, 1000)).error(), "shortlist is truncated");
    // This count is 2^61; times eight bytes per entry it would wrap to 0 in 64 bits, yet it must
    // still be found too large.
    EXPECT_EQ(Shortlist::from_bytes(with_u64(32, UINT64_MAX / 8 + 1)).error(), "shortlist is truncated");
    EXPECT_EQ(Shortlist::from_bytes(with_u64(40, UINT64_MAX)).error(), "shortlist is truncated");
    // Offsets are 0, 2, 3 at bytes 48, 56, 64.
    EXPECT_EQ(Shortlist::from_bytes(with_u64(56, 3)).value().offsets, (std::vector<std::uint64_t>{0, 3, 3}));
    EXPECT_EQ(Shortlist::from_bytes(with_u64(64, 1)).error(), "shortlist offsets decrease");
    EXPECT_EQ(Shortlist::from_bytes(with_u64(64, 4)).error(), "shortlist offset beyond its target ids");
    EXPECT_EQ(Shortlist::from_bytes(with_u64(16, 0xFFFFFFFF)).error(),
              "shortlist always-included count 4294967295 is too large");
    // Header words 0, 1 and 3 and trailing bytes are not looked at.
    auto foreign = with_u64(0, 42);
    foreign = [&] { auto b = foreign; b.push_back(9); return b; }();
    EXPECT_TRUE(Shortlist::from_bytes(foreign));
}

TEST(Shortlist, LoadReadsTheFile) {
    TempDir dir;
    const auto path = dir.file("lex.bin", shortlist_bytes(0, {{4}}));
    auto s = Shortlist::load(path);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->candidates(Ids{0}, false), (Ids{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(Shortlist::load(dir.path() / "missing"));
}

} // namespace
} // namespace drovask
