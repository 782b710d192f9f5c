// Corrections chosen for a page prompt, the cap of 300, and the glossary terms saved with a page.
#include <gtest/gtest.h>

#include "history_fixture.h"

namespace kavrel::history {
namespace {

namespace fs = std::filesystem;
using test::fresh_root;
using test::page_of;

using Strings = std::vector<std::string>;

void write_corrections(std::string_view series, const std::vector<Correction>& list) {
    fs::create_directories(*series_dir(series));
    ASSERT_TRUE(write_json(*series_dir(series) / "corrections.json", Json(list)));
}

Strings originals(const std::vector<Correction>& list) {
    Strings out;
    for (const Correction& c : list) out.push_back(c.original);
    return out;
}

TEST(HistoryCorrections, CapAndReplaceBySourceText) {
    fresh_root();
    std::vector<Correction> full;
    for (int i = 0; i < 300; ++i) full.push_back(Correction{"o" + std::to_string(i), "m", "t", 1});
    write_corrections("/s", full);
    note_correction("/s", Correction{"o300", "m", "t", 1}, "o300");
    auto list = read_corrections(*series_dir("/s") / "corrections.json");
    ASSERT_EQ(list.size(), 300u);
    EXPECT_EQ(list.front().original, "o1");
    EXPECT_EQ(list.back().original, "o300");

    note_correction("/s", Correction{"o5", "m", "new", 2}, "o5");
    list = read_corrections(*series_dir("/s") / "corrections.json");
    EXPECT_EQ(list.size(), 300u);
    EXPECT_EQ(list.back(), (Correction{"o5", "m", "new", 2})) << "replaced and moved to the end";
    note_correction("/s", std::nullopt, "O5");
    EXPECT_EQ(read_corrections(*series_dir("/s") / "corrections.json").size(), 300u) << "case counts";
}

TEST(HistoryCorrections, RelevantFirstThenNewest) {
    fresh_root();
    std::vector<Correction> list;
    // Twenty unrelated ones, newer than the relevant ones.
    for (int i = 0; i < 20; ++i) list.push_back(Correction{"zz" + std::to_string(i), "m", "t", 100u + i});
    list.push_back(Correction{"A dragon appears!", "m", "t", 5});   // shares "dragon"
    list.push_back(Correction{"the cat sat", "m", "t", 90});        // only 3-letter words shared
    list.push_back(Correction{"ÉCOLE fermée", "m", "t", 6});        // shares "école" after lower-casing
    list.push_back(Correction{"Dragon", "m", "t", 5});              // same time as the first: file order
    write_corrections("/s", list);

    auto chosen = corrections("/s", {"The dragon and the cat", "l'école"});
    ASSERT_EQ(chosen.size(), 12u);
    EXPECT_EQ(originals(chosen),
              (Strings{"ÉCOLE fermée", "A dragon appears!", "Dragon", "zz19", "zz18", "zz17", "zz16", "zz15", "zz14",
                       "zz13", "zz12", "zz11"}));

    // Nothing relevant (and no words at all): the 12 newest.
    for (const Strings& texts : {Strings{"nothing matches"}, Strings{"a b c"}, Strings{}}) {
        chosen = corrections("/s", texts);
        ASSERT_EQ(chosen.size(), 12u);
        EXPECT_EQ(chosen.front().original, "zz19");
        EXPECT_EQ(chosen.back().original, "zz8");
    }
    EXPECT_TRUE(corrections("/other", {"dragon"}).empty());
}

TEST(HistoryTerms, FoundOnThePageTrimmedSortedUnique) {
    std::vector<GlossaryTerm> glossary = {
        {"  Zed ", " Zède "}, {"art", "art"}, {"   ", "blank"}, {"", "empty"},
        {"ART", "art"},       {"Ninja", "ninja"}, {"absent", "x"}, {"Été", " summer"},
    };
    auto terms = terms_on_page({"A party for ZED", "NINJA été"}, glossary);
    EXPECT_EQ(terms, (std::vector<TermPair>{{"art", "art"}, {"ninja", "ninja"}, {"zed", "Zède"}, {"été", "summer"}}));
    EXPECT_TRUE(terms_on_page({}, glossary).empty());
    // The join puts a line break between bubbles; a term never spans two of them.
    EXPECT_TRUE(terms_on_page({"pa", "rty"}, {{"party", "fête"}}).empty());
}

}  // namespace
}  // namespace kavrel::history
