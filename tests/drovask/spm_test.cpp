#include "drovask/spm.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "model_writer.h"

namespace drovask {
namespace {

using namespace drovask::testing;
using spm::PieceType;
using spm::SpmVocab;
using Ids = std::vector<std::uint32_t>;

const std::string kMark = "\u2581";

SpmVocab vocab(const std::vector<Piece>& pieces, const std::optional<NormalizerSettings>& norm = std::nullopt) {
    return SpmVocab::from_bytes(spm_bytes(pieces, norm));
}

TEST(SpmVocab, SpecialIdsAndDefaults) {
    const auto v = vocab({{"a", -2.0f}, {"bc", std::nanf("")}});
    EXPECT_EQ(v.eos_id(), 0u);
    EXPECT_EQ(v.unk_id(), 1u);
    EXPECT_EQ(v.longest_piece, 2u);
    EXPECT_EQ(v.lowest_score, -2.0f);
    const auto empty = SpmVocab::from_bytes({});
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.longest_piece, 1u);
    EXPECT_EQ(empty.lowest_score, std::numeric_limits<float>::max());
    EXPECT_EQ(empty.encode("abc"), (Ids{1, 1, 1, 1})); // ▁abc: unknown ids, one per character
    const auto named = vocab({{"x"}, {"<unk>", 0, 2}, {"</s>", 0, 3}, {"</s>", 0, 3}});
    EXPECT_EQ(named.eos_id(), 3u); // the later duplicate wins
    EXPECT_EQ(named.unk_id(), 1u);
    EXPECT_EQ(named.types[2], PieceType::Control);
}

TEST(SpmVocab, PieceTypesAndByteTable) {
    const auto v = vocab({{"n", 0, 1},
                          {"u", 0, 2},
                          {"c", 0, 3},
                          {"d", 0, 4},
                          {"x", 0, 5},
                          {"<0x41>", 0, 6},
                          {"<0x+4a>", 0, 6},
                          {"<0x0000ff>", 0, 6},
                          {"<0x141>", 0, 6},
                          {"<0x>", 0, 6},
                          {"<0xG1>", 0, 6},
                          {"<0x42>", 0, 1}, // not a byte piece
                          {"q", 0, 9},
                          {"<0x41>", 0, 6}});
    const std::vector<PieceType> types = {PieceType::Normal, PieceType::Unknown, PieceType::Control,
                                          PieceType::UserDefined, PieceType::Unused, PieceType::Byte};
    for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(v.types[i], types[i]) << i;
    EXPECT_EQ(v.types[12], PieceType::Normal);
    EXPECT_EQ(v.byte_table[0x41], 13u); // a later piece for the same byte overwrites
    EXPECT_EQ(v.byte_table[0x4a], 6u);
    EXPECT_EQ(v.byte_table[0xff], 7u);
    EXPECT_FALSE(v.byte_table[0x42].has_value());
    std::size_t set = 0;
    for (const auto& b : v.byte_table) set += b.has_value();
    EXPECT_EQ(set, 3u);
}

TEST(SpmVocab, ReadingIsLenient) {
    const auto full = spm_bytes({{"alpha", -1}, {"beta", -2}, {"gamma", -3}},
                                NormalizerSettings{.precompiled_map = "", .add_dummy_prefix = false,
                                               .remove_extra_whitespaces = std::nullopt,
                                               .escape_whitespaces = std::nullopt});
    for (std::size_t len = 0; len <= full.size(); ++len) {
        const auto v = SpmVocab::from_bytes(std::span(full).first(len));
        EXPECT_LE(v.size(), 3u);
        EXPECT_EQ(v.pieces.size(), v.scores.size());
    }
    // Unknown fields of every wire type are skipped; a repeated field overwrites.
    std::vector<std::uint8_t> b = {
        0x10, 0x05,                                            // field 2, varint
        0x19, 1, 2, 3, 4, 5, 6, 7, 8,                          // field 3, 8 bytes
        0x25, 1, 2, 3, 4,                                      // field 4, 4 bytes
        0x2b,                                                  // field 5, start group: key only
        0x0a, 0x09, 0x0a, 0x01, 'a', 0x0a, 0x02, 'b', 'c', 0x18, 0x04, // piece: text a, then bc, type 4
        0x0a, 0x05, 0x0a, 0x01, 'z', 0x15, 0x01,               // piece with a score cut short
        0x0a, 0x7f, 0x0a, 0x01, 'y',                           // length beyond the end: cut
    };
    const auto v = SpmVocab::from_bytes(b);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v.pieces[0], "bc");
    EXPECT_EQ(v.types[0], PieceType::UserDefined);
    EXPECT_EQ(v.pieces[1], "z");
    EXPECT_EQ(v.scores[1], 0.0f);
    EXPECT_EQ(v.pieces[2], "y");
    // Invalid UTF-8 in a piece text is replaced.
    EXPECT_EQ(vocab({{"a\xff"}}).pieces[0], "a\xEF\xBF\xBD");
}

TEST(Normalizer, Whitespace) {
    const spm::Normalizer all("", true, true, true);
    const struct {
        const spm::Normalizer n;
        std::string in, out;
    } cases[] = {
        {all, "", ""},
        {all, "    ", ""},
        {all, "  Hello   world  ", kMark + "Hello" + kMark + "world"},
        {all, "a\xff" "b", kMark + "a\xEF\xBF\xBD" "b"},
        {spm::Normalizer("", true, true, false), "a b", " a b"},
        {spm::Normalizer("", true, true, false), "  a  b  ", " a b"},
        {spm::Normalizer("", false, true, true), " a b ", "a" + kMark + "b"},
        {spm::Normalizer("", true, false, true), " a  b ", kMark + kMark + "a" + kMark + kMark + "b" + kMark},
        {spm::Normalizer("", false, false, false), " a ", " a "},
        {spm::Normalizer("\x04\0\0\0", true, true, true), "x", kMark + "x"}, // map too short: no trie
    };
    for (const auto& c : cases) EXPECT_EQ(c.n.normalize(c.in), c.out) << c.in;
}

TEST(Normalizer, CharacterMap) {
    // Full-width A becomes A; an ideographic space becomes a space; a deletion.
    const spm::Normalizer fw(one_entry_charsmap("\uFF21", "A"), true, true, true);
    EXPECT_EQ(fw.normalize("x\uFF21y\uFF21"), kMark + "xAyA");
    EXPECT_EQ(fw.normalize_prefix("\uFF21rest"), (std::pair<std::string_view, std::size_t>("A", 3)));
    EXPECT_EQ(fw.normalize_prefix("\uFF22"), (std::pair<std::string_view, std::size_t>("\uFF22", 3)));
    EXPECT_EQ(fw.normalize_prefix("\xF0\x9F"), (std::pair<std::string_view, std::size_t>("\uFFFD", 1)));

    const spm::Normalizer sp(one_entry_charsmap("\u3000", " "), true, true, true);
    EXPECT_EQ(sp.normalize("\u3000a\u3000\u3000b\u3000"), kMark + "a" + kMark + "b");
    const spm::Normalizer del(one_entry_charsmap("-", ""), true, true, true);
    EXPECT_EQ(del.normalize("a -b"), kMark + "a" + kMark + "b");

    // A trie value beyond the replacement blob is never followed.
    std::string bad = one_entry_charsmap("\uFF21", "A");
    bad.resize(bad.size() - 2); // drop the replacement: value 0 now equals the blob length (empty)
    EXPECT_EQ(spm::Normalizer(bad, true, true, true).normalize("x\uFF21"), kMark + "x");
    std::string beyond = one_entry_charsmap("\uFF21", "A");
    beyond.resize(4 + 256 * 4); // no blob at all
    for (std::size_t i = 4; i < beyond.size(); i += 4)
        if (static_cast<unsigned char>(beyond[i + 3]) == 0x80) beyond[i] = 5; // value 5 > blob length 0
    EXPECT_EQ(spm::Normalizer(beyond, true, true, true).normalize("x\uFF21"), kMark + "x\uFF21");

    // The vocabulary reads its map and flags from the normaliser message of the file.
    const auto v = vocab({{kMark + "xA", -1}},
                         NormalizerSettings{.precompiled_map = one_entry_charsmap("\uFF21", "A"),
                                        .add_dummy_prefix = true,
                                        .remove_extra_whitespaces = true,
                                        .escape_whitespaces = true});
    EXPECT_EQ(v.encode(" x\uFF21 "), Ids{0});
}

TEST(SpmVocab, SegmentationTiesAndUnknowns) {
    // "▁ab": [▁][ab] and [▁a][b] score the same; the last piece starting earliest wins.
    const auto v = vocab({{"<unk>", 0, 2}, {"</s>", 0, 3}, {kMark, -1}, {kMark + "a", -1}, {"b", -1}, {"ab", -1}});
    EXPECT_EQ(v.encode("ab"), (Ids{2, 5}));
    const auto tokens = v.viterbi_with_offsets(kMark + "ab");
    EXPECT_EQ(tokens, (std::vector<spm::Token>{{2, 0, 3}, {5, 3, 5}}));
    // Control and unknown pieces are never matched by their text.
    EXPECT_EQ(v.encode("</s>"), (Ids{2, 0, 0, 0, 0}));
    EXPECT_TRUE(v.encode("").empty());
    EXPECT_TRUE(v.encode("   ").empty());

    // A piece and the unknown step with the same score: the piece wins.
    const NormalizerSettings plain{.precompiled_map = "", .add_dummy_prefix = false,
                               .remove_extra_whitespaces = std::nullopt, .escape_whitespaces = std::nullopt};
    const auto tie = vocab({{"<unk>", 0, 2}, {"x", -1e9f}}, plain);
    ASSERT_EQ(tie.lowest_score - 10.0f, -1e9f);
    EXPECT_EQ(tie.encode("x"), Ids{1});
}

TEST(SpmVocab, ByteFallback) {
    const NormalizerSettings plain{.precompiled_map = "", .add_dummy_prefix = false,
                               .remove_extra_whitespaces = std::nullopt, .escape_whitespaces = std::nullopt};
    // "€" is E2 82 AC.
    const auto all = vocab({{"<unk>", 0, 2}, {"<0xE2>", 0, 6}, {"<0x82>", 0, 6}, {"<0xAC>", 0, 6}, {"a", -1}}, plain);
    EXPECT_EQ(all.encode("a\u20ACa"), (Ids{4, 1, 2, 3, 4}));
    const auto tokens = all.viterbi_with_offsets("\u20AC");
    EXPECT_EQ(tokens, (std::vector<spm::Token>{{1, 0, 3}, {2, 0, 3}, {3, 0, 3}}));
    const auto some = vocab({{"<unk>", 0, 2}, {"<0xE2>", 0, 6}, {"<0xAC>", 0, 6}}, plain);
    EXPECT_EQ(some.encode("\u20AC"), (Ids{1, 2}));
    const auto none = vocab({{"<unk>", 0, 2}, {"a", -1}}, plain);
    EXPECT_EQ(none.encode("\u20ACa"), (Ids{0, 1}));
}

TEST(SpmVocab, Decode) {
    const auto v = vocab({{"<unk>", 0, 2}, {"</s>", 0, 3}, {kMark + "Hello", -1}, {kMark + "world", -1},
                          {"<0x41>", 0, 6}, {"!", -1, 4}});
    EXPECT_EQ(v.decode(Ids{2, 3}), "Hello world");
    EXPECT_EQ(v.decode(Ids{1, 2, 0, 99, 3, 5}), "Hello world!");
    EXPECT_EQ(v.decode(Ids{4}), "<0x41>");
    EXPECT_EQ(v.decode(Ids{3, 2}), "world Hello");
    EXPECT_EQ(v.decode(Ids{}), "");
    const auto spaces = vocab({{kMark + kMark + "a" + kMark}});
    EXPECT_EQ(spaces.decode(Ids{0, 0}), "a   a "); // trailing white space stays
}

} // namespace
} // namespace drovask
