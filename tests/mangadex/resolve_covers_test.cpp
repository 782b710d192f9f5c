// Cover resolution against the fake MangaDex: search, scoring, acceptance, paged cover lists,
// locale choice, retries; the command as the front end calls it.
#include <gtest/gtest.h>

#include "http/service_addresses.h"
#include "lib/dispatcher.h"
#include "mangadex/mangadex.h"
#include "support/dispatch.h"
#include "support/fake_mangadex.h"

namespace kavrel::mangadex {
namespace {

using test::FakeMangadex;
using test::Pairs;
using test::ScriptedReply;

struct ResolveTest : ::testing::Test {
    FakeMangadex fake;

    void SetUp() override {
        ASSERT_TRUE(http::set_service_address(http::MANGADEX_API, fake.api_base()));
        ASSERT_TRUE(http::set_service_address(http::MANGADEX_COVERS, fake.covers_base()));
    }

    // A manga whose only cover list holds volumes 1 to `max_volume`, each with one "en" cover.
    void add_manga(const std::string& search, const std::string& id, const std::string& title, int max_volume) {
        add_candidates(search, {FakeMangadex::manga(id, {{"en", title}})});
        std::vector<Json> covers;
        for (int v = 1; v <= max_volume; ++v)
            covers.push_back(FakeMangadex::cover(std::to_string(v), "en", id + "-" + std::to_string(v) + ".jpg"));
        fake.set_covers(id, covers);
    }
    void add_candidates(const std::string& search, std::vector<Json> candidates) {
        searches[search].insert(searches[search].end(), candidates.begin(), candidates.end());
        fake.on_search(search, Json(searches[search]));
    }
    std::map<std::string, std::vector<Json>> searches;

    // The manga whose covers were chosen, read from the URL of volume 1.
    std::string chosen(const CoverMap& m) {
        auto it = m.find(1);
        if (it == m.end()) return "";
        std::string rest = it->second.url.substr(fake.covers_base().size() + 1);
        return rest.substr(0, rest.find('/'));
    }
};

TEST_F(ResolveTest, ScoresDecideAcceptance) {
    struct Case {
        const char* title;   // the candidate's title; ours is always "abcdefghij"
        std::int64_t volume_count;
        int max_volume;      // the highest volume in the candidate's covers
        bool accepted;
    };
    const Case cases[] = {
        {"abcdefxyzw", 10, 10, true},    // 0.6 + 0.35 = 0.95
        {"abcdefxyzw", 10, 5, false},    // 0.6 + 0.05 = 0.65
        {"abcdefgxyz", 10, 9, false},    // 0.2 + 0.7 falls just below 0.9
        {"abcdefgxyz", 10, 8, false},    // 0.2 + 0.7 again (d = 2)
        {"abcdefghiz", 0, 1, true},      // no volume count: the ratio 0.9 alone
        {"abcdefghxy", 0, 1, false},     // 0.8 alone
        {"abcdefghij", 20, 1, true},     // exact: 1.0 - 0.45 + 0.5
        {"abcdefghij 2", 10, 10, false}, // sequel: 0.35 + 10/11 - 0.6
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string search = "abcdefghij";
        searches.clear();
        std::string id = "m" + std::to_string(n++);
        add_manga(search, id, c.title, c.max_volume);
        CoverMap got = resolve_covers({search}, {1}, c.volume_count);
        EXPECT_EQ(!got.empty(), c.accepted) << c.title << " count " << c.volume_count << " max " << c.max_volume;
        if (c.accepted) {
            EXPECT_EQ(chosen(got), id);
        }
    }
}

TEST_F(ResolveTest, ExactBeatsHigherScoreAndTiesKeepTheFirst) {
    // Non-exact 0.9 + 0.35 = 1.25 against exact 1.0 - 0.45 + 0.5 = 1.05: the exact one wins.
    add_manga("abcdefghij", "near", "abcdefghiz", 20);
    add_manga("abcdefghij", "exact", "abcdefghij", 1);
    EXPECT_EQ(chosen(resolve_covers({"abcdefghij"}, {1}, 20)), "exact");

    // Equal scores: the first seen stays, within one answer and across names.
    searches.clear();
    add_manga("tie", "first", "tie", 10);
    add_manga("tie", "second", "tie", 10);
    EXPECT_EQ(chosen(resolve_covers({"tie"}, {1}, 10)), "first");
    searches.clear();
    add_manga("one name", "a", "one name", 3);
    add_manga("other name", "b", "other name", 3);
    EXPECT_EQ(chosen(resolve_covers({"one name", "other name"}, {1}, 3)), "a");
}

TEST_F(ResolveTest, RequestsTheirQueriesAndSkippedCandidates) {
    add_candidates("One Piece", {
        FakeMangadex::manga("", {{"en", "One Piece"}}),          // no id: skipped after scoring
        FakeMangadex::manga("nameless", {{"ko", "원피스"}}),     // no usable title
        FakeMangadex::manga("op", {{"en", "One Piece"}}, Json::array({{{"ja", "ワンピース"}}})),
    });
    fake.set_covers("op", {FakeMangadex::cover("1", "ja", "op1.png")});
    auto t0 = std::chrono::steady_clock::now();
    CoverMap got = resolve_covers({"  One Piece ", "one piece", "", "   "}, {1}, 0);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.at(1).url, fake.covers_base() + "/op/op1.png");
    EXPECT_EQ(got.at(1).locale, "ja");
    EXPECT_EQ(got.at(1).file_name, "op1.png");

    auto all = fake.requests();
    ASSERT_EQ(all.size(), 3u);  // the names are one name once trimmed and case-folded
    EXPECT_EQ(all[0].path, "/manga");
    EXPECT_EQ(all[0].query, (Pairs{{"title", "One Piece"}, {"limit", "10"}, {"order[relevance]", "desc"}}));
    EXPECT_EQ(all[0].target, "/manga?title=One+Piece&limit=10&order%5Brelevance%5D=desc");
    EXPECT_EQ(all[0].user_agent, "Quillbrook/0.1");
    EXPECT_EQ(all[1].query, (Pairs{{"limit", "100"}, {"manga[]", "op"}}));
    EXPECT_EQ(all[1].target, "/cover?limit=100&manga%5B%5D=op");
    EXPECT_EQ(all[2].query, (Pairs{{"manga[]", "op"}, {"limit", "100"}, {"offset", "0"}}));
    // One scored candidate, one pause.
    EXPECT_GE(took, std::chrono::milliseconds(200));
}

TEST_F(ResolveTest, NothingToAskMakesNoRequest) {
    add_manga("x", "m", "x", 1);
    EXPECT_TRUE(resolve_covers({"", "  \t", "진격의 거인"}, {1}, 1).empty());
    EXPECT_TRUE(resolve_covers({"x"}, {}, 1).empty());
    EXPECT_TRUE(resolve_covers({}, {1}, 1).empty());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ResolveTest, PagesOfCoversAndTheChoicePerVolume) {
    add_candidates("series", {FakeMangadex::manga("s", {{"en", "series"}})});
    std::vector<Json> covers;
    covers.push_back(FakeMangadex::cover("3", "en", "3en.jpg"));
    covers.push_back(FakeMangadex::cover("3", "ja", "3ja.jpg"));
    covers.push_back(FakeMangadex::cover("4", "en", "4a.jpg"));
    covers.push_back(FakeMangadex::cover("4", "en", "4b.jpg"));
    covers.push_back(FakeMangadex::cover("5", std::nullopt, "5none.jpg"));
    covers.push_back(FakeMangadex::cover("5", "pt-br", "5pt.jpg"));
    covers.push_back(FakeMangadex::cover("6", "JA", "6JA.jpg"));   // byte comparison: ranks 3
    covers.push_back(FakeMangadex::cover("6", "fr", "6fr.jpg"));
    covers.push_back(FakeMangadex::cover("12", "en", "12.jpg"));
    covers.push_back(FakeMangadex::cover("12.5", "ja", "12half.jpg"));  // competes with 12
    covers.push_back(FakeMangadex::cover("9", "ja", "9.jpg"));     // not wanted
    covers.push_back(FakeMangadex::cover("Vol. 2", "ja", "v2.jpg"));
    covers.push_back(FakeMangadex::cover(std::nullopt, "ja", "none.jpg"));
    covers.push_back(FakeMangadex::cover("2", "ja", ""));
    covers.push_back(FakeMangadex::cover("99999999999999999999", "ja", "huge.jpg"));
    while (covers.size() < 100) covers.push_back(FakeMangadex::cover("50", "en", "filler.jpg"));
    fake.set_covers("s", covers);

    CoverMap got = resolve_covers({"series"}, {2, 3, 4, 5, 6, 12}, 0);
    std::map<std::int64_t, std::string> files;
    for (const auto& [v, c] : got) files[v] = c.file_name;
    EXPECT_EQ(files, (std::map<std::int64_t, std::string>{
                         {3, "3ja.jpg"}, {4, "4a.jpg"}, {5, "5pt.jpg"}, {6, "6fr.jpg"}, {12, "12half.jpg"}}));
    EXPECT_EQ(got.at(5).locale, "pt-br");

    // Exactly 100 covers: one more page is asked for, and it is empty.
    std::vector<std::string> offsets;
    for (const auto& r : fake.requests_to("/cover"))
        if (auto o = r.param("offset")) offsets.push_back(*o);
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "100"}));

    // A cover on the second page counts too.
    fake.server().clear_requests();
    covers.push_back(FakeMangadex::cover("7", "en", "7.jpg"));
    fake.set_covers("s", covers);
    got = resolve_covers({"series"}, {7}, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.at(7).file_name, "7.jpg");
    EXPECT_EQ(fake.requests_to("/cover").size(), 3u);  // the count, then pages 0 and 100
}

TEST_F(ResolveTest, RetriesFailedAttemptsButNotErrorStatusesWithJson) {
    add_manga("abc", "m", "abc", 1);
    ScriptedReply html = ScriptedReply::bytes("<html>busy</html>", "text/html");

    // Two bodies that are not JSON, then the answer: 400 and 800 ms later.
    fake.fail_next(FakeMangadex::SEARCH, 2, html);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(resolve_covers({"abc"}, {1}, 1).size(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
    EXPECT_EQ(fake.requests_to("/manga").size(), 3u);

    // Three failures: that search gives nothing, and nothing else is asked.
    fake.server().clear_requests();
    fake.fail_next(FakeMangadex::SEARCH, 3, html);
    EXPECT_TRUE(resolve_covers({"abc"}, {1}, 1).empty());
    EXPECT_EQ(fake.requests().size(), 3u);

    // An error status with a JSON body is an answer: no retry, no candidates.
    fake.server().clear_requests();
    fake.fail_next(FakeMangadex::SEARCH, 1, ScriptedReply::json({{"result", "error"}, {"errors", Json::array()}}, 503));
    EXPECT_TRUE(resolve_covers({"abc"}, {1}, 1).empty());
    EXPECT_EQ(fake.requests().size(), 1u);

    // A cover list that fails ends the listing; a failed count only loses the bonus.
    fake.server().clear_requests();
    fake.fail_next(FakeMangadex::COVERS, 6, html);
    EXPECT_TRUE(resolve_covers({"abc"}, {1}, 1).empty());
    EXPECT_EQ(fake.requests_to("/cover").size(), 6u);
}

TEST_F(ResolveTest, CommandAnswersPairsAndAsksNothingForNoVolumes) {
    CommandTable table;
    register_mangadex_commands(table);
    Dispatcher dispatcher(table, Runtime::instance());
    add_manga("My Series", "ms", "My Series", 3);

    auto got = test::call_json(dispatcher, "resolve_volume_covers",
                               {{"seriesName", "My Series"}, {"vols", {3, 1, 3, 7}}, {"volCount", 3}});
    ASSERT_TRUE(got) << got.error();
    std::map<std::int64_t, std::string> pairs;
    for (const auto& p : test::json_of(got)) pairs[p.at(0).get<std::int64_t>()] = p.at(1).get<std::string>();
    EXPECT_EQ(pairs, (std::map<std::int64_t, std::string>{{1, fake.covers_base() + "/ms/ms-1.jpg"},
                                                          {3, fake.covers_base() + "/ms/ms-3.jpg"}}));

    fake.server().clear_requests();
    auto none = test::call_json(dispatcher, "resolve_volume_covers",
                                {{"seriesName", "My Series"}, {"vols", Json::array()}, {"volCount", 3}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(test::json_of(none), Json::array());
    auto nothing = test::call_json(dispatcher, "resolve_volume_covers",
                                   {{"seriesName", "Unknown"}, {"vols", {1}}, {"volCount", 0}});
    EXPECT_EQ(test::json_of(nothing), Json::array());
    EXPECT_EQ(fake.requests().size(), 1u);  // only the search for "Unknown"

    auto bad = test::call_json(dispatcher, "resolve_volume_covers", {{"seriesName", "x"}, {"volCount", 1}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("vols"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace kavrel::mangadex
