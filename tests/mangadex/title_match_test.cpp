// Title matching rules, one table per rule.
#include <gtest/gtest.h>

#include "mangadex/mangadex.h"

namespace kavrel::mangadex {
namespace {

TEST(NormalizeText, FoldsMarksWidthCaseAndScripts) {
    const std::pair<const char*, const char*> cases[] = {
        {"Pokémon", "pokemon"},
        {"ＯＮＥ　ＰＩＥＣＥ", "one piece"},  // full-width letters and space
        {"Rocky Ⅱ", "rocky ii"},
        {"c++", "c plus plus"},
        {"C+", "c plus"},
        {"진격의 거인", ""},  // Hangul decomposes into jamo, which are not kept
        {"Берсерк", ""},
        {"Straße", "stra e"},
        {"ﬁre", "fire"},
        {"  Kaguya-sama:\tLove   is War!! ", "kaguya sama love is war"},
        {"進撃の巨人 2", "進撃の巨人 2"},
        {"ｶﾞﾝﾀﾞﾑ", "カンタム"},  // half-width katakana: the voicing mark is combining and goes
        {"", ""},
    };
    for (auto [in, want] : cases) EXPECT_EQ(normalize_text(in), want) << in;
}

TEST(RatioStr, GestaltMatchingOnCodePoints) {
    struct Case {
        const char* a;
        const char* b;
        double want;
    };
    const Case cases[] = {
        {"abcd", "bcde", 0.75},
        {"one piece", "one piece film", 18.0 / 23.0},
        {"", "", 1.0},
        {"abc", "", 0.0},
        {"ab", "ba", 0.5},
        {"tokyo ghoul", "tokyo ghoul re", 0.88},
        {"日本語", "日本", 0.8},
        {"é", "è", 0.0},  // one shared UTF-8 byte, but no shared character
        // The tie rules make the order matter.
        {"attack on titan", "shingeki no kyojin", 8.0 / 33.0},
        {"shingeki no kyojin", "attack on titan", 4.0 / 33.0},
        {"kaguya sama love is war", "kaguya sama wa kokurasetai", 30.0 / 49.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ratio_str(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(LooksLikeSequel, WordsAndDigitsAfterOurTitle) {
    struct Case {
        const char* ours;
        const char* theirs;
        bool want;
    };
    const Case cases[] = {
        {"attack on titan", "attack on titan season 2", true},
        {"one piece", "one piece film z", false},
        {"kaguya sama", "kaguya sama gaiden", true},
        {"berserk", "berserk v", false},       // "v" is no sequel word
        {"berserk", "berserk x", false},
        {"berserk", "berserk season", false},
        {"berserk", "berserk part", false},
        {"berserk", "berserk 2nd", true},      // not as a word, but its digit counts
        {"berserk", "berserk ii", true},
        {"berserk", "zoku berserk", true},
        {"kaguya", "kaguyaiii", true},         // the rest is split around our title
        {"one", "someone", false},
        {"ab", "ab ab2", true},                // only the first occurrence is taken out
        {"berserk", "berserk", false},
        {"", "berserk 2", false},
        {"berserk", "", false},
        {"berserk", "claymore 2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_sequel(c.ours, c.theirs), c.want) << c.ours << " / " << c.theirs;
}

TEST(CandidateTitles, TitlesThenAltTitlesKeysInByteOrder) {
    Json attributes = Json::parse(R"({
        "title": {"ja-ro": "B", "en": "A", "n": 5},
        "altTitles": [{"ko": "K", "en": "E"}, "plain", {"x": 5}, {"ja": ""}, {"zh": "Z", "de": "D"}]
    })");
    EXPECT_EQ(candidate_titles(attributes), (std::vector<std::string>{"A", "B", "E", "K", "D", "Z"}));
    EXPECT_EQ(candidate_titles(Json::parse(R"({"title": "flat", "altTitles": {"en": "x"}})")), std::vector<std::string>{});
    EXPECT_EQ(candidate_titles(Json()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrel::mangadex
