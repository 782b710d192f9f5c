/*
 * Checks both ends of sentence handling: the segmenter turns a text into spans, and reassemble
 * puts one translation in the place of each span. Spans are half-open byte ranges into the
 * original text, which both steps therefore need unchanged.
 */
#include "drovask/segment.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

using segment::Span;

std::vector<std::string> texts(std::string_view text, const std::vector<Span>& spans) {
    std::vector<std::string> out;
    for (const auto& s : spans) out.emplace_back(text.substr(s.start, s.end - s.start));
    return out;
}

TEST(Segmenter, UnicodeSentences) {
    const segment::UnicodeSegmenter seg;
    const struct {
        std::string text;
        std::vector<std::string> sentences;
    } cases[] = {
        {"", {}},
        {"   \n ", {}},
        {"Hello world. How are you?", {"Hello world.", "How are you?"}},
        {"  One.\nTwo!\n", {"One.", "Two!"}},
        {"no punctuation here", {"no punctuation here"}},
        {"\u00a0Caf\u00e9 ouvert.\u3000Fin.", {"Caf\u00e9 ouvert.", "Fin."}},
        {"\u6771\u4eac\u3002\u5927\u962a\u3002", {"\u6771\u4eac\u3002", "\u5927\u962a\u3002"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(c.text, seg.sentences(c.text)), c.sentences) << c.text;
    // Offsets count from the start of the untrimmed text: "Hi." fills bytes 2 to 4, so its end is
    // 5, and the white space around sentences belongs to no span.
    const std::string s = "  Hi.  Yes. ";
    EXPECT_EQ(seg.sentences(s), (std::vector<Span>{{2, 5}, {7, 11}}));
}

// Text outside the spans is copied unchanged. In the fourth case the empty translation leaves both
// two-space gaps in place, hence four spaces between x and z.
TEST(Segmenter, Reassemble) {
    const struct {
        std::string text;
        std::vector<Span> spans;
        std::vector<std::string> translations;
        std::string out;
    } cases[] = {
        {"", {}, {}, ""},
        {"   ", {}, {}, "   "},
        {"  Hi.\nYes.\n", {{2, 5}, {6, 10}}, {"Salut.", "Oui."}, "  Salut.\nOui.\n"},
        {"A.  B.  C.", {{0, 2}, {4, 6}, {8, 10}}, {"x", "", "z"}, "x    z"},
        {"A. B.", {{0, 2}, {3, 99}}, {"x", "y"}, "x y"}, // a span past the end is cut at it
    };
    for (const auto& c : cases) EXPECT_EQ(segment::reassemble(c.text, c.spans, c.translations), c.out) << c.text;
}

} // namespace
} // namespace drovask
